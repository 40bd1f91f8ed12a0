// DMA1 (0x40020000), channel 3 (SPI1_TX), memory to peripheral.
//
// While the channel is enabled, has transfers left (CNDTR) and its request is
// high, it moves one item at a time: the read from memory (Bus::read) and the
// write to the peripheral (Bus::write), then CNDTR counts down and the
// addresses step (MINC, PINC). The request is sampled again after each write,
// so a peripheral whose FIFO fills drops it and the channel waits. A transfer
// is made at the moment of its request: the few cycles of arbitration and bus
// access are left to the peripheral's own start-up (Spi1::start_cycles()), so
// that the pins keep their timing and a run needs no event per transfer. HTIF,
// TCIF and TEIF (a bus error, which also disables the channel) are set in ISR
// and cleared through IFCR; TCIE/HTIE/TEIE raise the interrupt of channels 2
// and 3. CIRC reloads the count. CNDTR, CPAR and CMAR keep their value when
// written while the channel is enabled, as on the chip. A transfer into an
// idle SPI1 is worked out whole, with its reads done on demand
// (spi_dma_stream.hpp).
// Reported: peripheral-to-memory and memory-to-memory transfers, different
// memory and peripheral sizes, and any use of channels 1, 2, 4 and 5.
#pragma once

#include <array>
#include <cstdint>

#include "board/chip/peripheral.hpp"

namespace board {

class SpiDmaStream;

class Dma1 : public Peripheral {
 public:
  explicit Dma1(ChipContext& ctx);
  void reset() override;
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;
  bool peek(std::uint32_t offset, unsigned size, std::uint32_t& value) override;

  // A peripheral's request line for channel `channel` (1-5).
  void set_request(unsigned channel, bool high);
  std::uint32_t transfers_left(unsigned channel) const {
    ctx_.scheduler().settle();
    return reg(cndtr(channel));
  }
  // Channel 3's transfers into an idle SPI, taken whole where they can be.
  void connect_stream(SpiDmaStream* stream) { stream_ = stream; }

  // The interrupt request of channels 2 and 3.
  IrqLine& irq() { return irq_; }

  static constexpr unsigned kModelled = 3;  // SPI1_TX

 private:
  // Channel n's registers.
  static constexpr std::uint32_t ccr(unsigned n) { return 0x08 + 20 * (n - 1); }
  static constexpr std::uint32_t cndtr(unsigned n) { return ccr(n) + 4; }
  static constexpr std::uint32_t cpar(unsigned n) { return ccr(n) + 8; }
  static constexpr std::uint32_t cmar(unsigned n) { return ccr(n) + 12; }
  static constexpr unsigned channel_of(std::uint32_t offset) { return (offset - 0x08) / 20 + 1; }
  // What the channel keeps beside its registers: the count it reloads, the
  // addresses of the next transfer, its request line.
  struct Channel {
    std::uint32_t reload = 0, mem = 0, per = 0;
    bool request = false;
  };
  friend class SpiDmaStream;
  // CCR
  static constexpr std::uint32_t kEn = 1u << 0, kTcie = 1u << 1, kHtie = 1u << 2, kTeie = 1u << 3, kDir = 1u << 4;
  static constexpr std::uint32_t kCirc = 1u << 5, kPinc = 1u << 6, kMinc = 1u << 7, kSizes = 0xFu << 8;
  static constexpr std::uint32_t kMem2mem = 1u << 14;
  static std::span<const Register> table();
  bool active(unsigned n) const { return (reg(ccr(n)) & 1) && reg(cndtr(n)) && ch_[n - 1].request; }
  void serve();  // transfers while the channel is active
  bool transfer();
  void items_read(unsigned n, std::uint32_t items, unsigned size);  // CNDTR, the addresses and the flags
  void write_ifcr(const Written& w);
  void write_ccr(const Written& w);
  void write_setting(const Written& w);  // CNDTR, CPAR, CMAR
  void flag(unsigned n, std::uint32_t flags);
  void update_irq();

  std::array<Channel, 5> ch_{};
  bool serving_ = false;
  SpiDmaStream* stream_ = nullptr;
  IrqLine irq_;
};

}  // namespace board
