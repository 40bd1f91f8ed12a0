// SYSCFG (0x40010000) and EXTI (0x40010400): GPIO edges to interrupts, and
// what is mapped at 0.
//
// SYSCFG's CFGR1 MEM_MODE (bits 1:0) selects what the range at 0 shows: the
// main flash (x0) or the system memory (01), where the ROM's bootloader
// lives; it resets to 01 when BOOT0 is high at reset, to 00 otherwise. Its
// EXTICR1-4 choose the port of each of the lines 0-15 (ports A and B exist
// here). EXTI watches the pin of each line that has a trigger enabled (RTSR,
// FTSR); the selected edge sets the line's pending bit in PR, at the time of
// the edge, whether or not the line is unmasked, and the interrupt of its
// group (lines 0-1, 2-3, 4-15) is requested while a pending line is unmasked
// in IMR. Writing 1 to a PR bit clears it. Reported: events (EMR), software
// triggers (SWIER), lines 16 and up, and SYSCFG's other remaps (the rest of
// CFGR1, the SRAM at 0).
#pragma once

#include <array>
#include <cstdint>

#include "board/chip/peripheral.hpp"
#include "board/chip/pins.hpp"

namespace board {

class Syscfg;

class Exti : public Peripheral {
 public:
  // `ports[p][n]` is pin n of port p (0 = A, 1 = B), or nullptr.
  Exti(ChipContext& ctx, const Syscfg& syscfg, std::array<std::array<Pin*, 16>, 2> ports);
  ~Exti() override;
  void reset() override;
  void routing_changed();  // SYSCFG chose another port for a line

  // The interrupt requests of lines 0-1 (group 0), 2-3 (1) and 4-15 (2).
  IrqLine& irq(unsigned group) { return irqs_[group]; }
  static constexpr std::uint32_t kImrReset = 0x0F94'0000;  // the internal lines

 private:
  static std::span<const Register> table();
  void write_imr(const Written& w);
  void write_trigger(const Written& w);  // RTSR, FTSR
  void write_pr(const Written&) { update_irq(); }
  void watch();  // listens to the pins of the lines with a trigger
  void edge(unsigned line, bool high);
  void update_irq();

  const Syscfg& syscfg_;
  std::array<std::array<Pin*, 16>, 2> ports_;
  std::array<Pin*, 16> watched_{};
  std::array<Pin::ListenerId, 16> listener_{};
  std::array<bool, 16> level_{};
  std::array<IrqLine, 3> irqs_;
};

class Syscfg : public Peripheral {
 public:
  // `boot0`: the pin sampled at reset.
  Syscfg(ChipContext& ctx, const Pin& boot0);
  void reset() override;
  void connect(Exti& exti) { exti_ = &exti; }
  unsigned port_of_line(unsigned line) const { return (reg(kExticr1 + 4 * (line / 4)) >> 4 * (line % 4)) & 0xF; }

 private:
  static constexpr std::uint32_t kExticr1 = 0x08;
  static std::span<const Register> table();
  void write_cfgr1(const Written& w);
  void write_exticr(const Written& w);
  void map_memory();

  const Pin& boot0_;
  Exti* exti_ = nullptr;
};

}  // namespace board
