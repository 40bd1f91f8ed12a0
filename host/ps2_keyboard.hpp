// The PS/2 keyboard (scanline::Ps2KeyboardModel) on the chip's PA0 (data) and PA1
// (clock) in the host build, and a bench that runs it against the firmware.
//
// Each line is high unless the keyboard or the chip pulls it low (pull-ups,
// wired AND); the chip's side is its GPIOA output latch, which the adapter
// follows by watching the firmware's writes to BSRR, BRR and ODR, and the
// levels are what the firmware reads in GPIOA IDR. Every falling clock edge is
// delivered as the EXTI line 1 interrupt would be: EXTI PR set and
// EXTI0_1_IRQHandler called, if the line is configured and unmasked at the
// NVIC (a request raised while masked waits for the unmask).
//
// Time runs only when advance() is called (by the bench's line clock), in
// whole microseconds; the model counts them in picoseconds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ps2_keyboard_model.hpp"
#include "firmware/ps2.hpp"

namespace hw_host {

// One transition of the wired lines, for traces and waveforms.
struct LineChange {
  uint64_t us;
  bool clock, data;  // levels after the change
};

class Ps2Keyboard : private scanline::Ps2Wire, public scanline::Ps2KeyboardModel {
 public:
  // Attaches to the chip's pins (chaining any write hook already installed)
  // with both lines released, running already. Call after hw_host::reset();
  // one at a time.
  Ps2Keyboard();
  ~Ps2Keyboard();
  Ps2Keyboard(const Ps2Keyboard&) = delete;
  Ps2Keyboard& operator=(const Ps2Keyboard&) = delete;

  void power_on() { scanline::Ps2KeyboardModel::power_on(now_, true); }  // self-test, then 0xAA

  // --- Time
  void advance(uint32_t us);
  uint64_t now_us() const { return now_ / scanline::kPs2Microsecond; }

  // --- The lines
  bool clock_line() const { return clock_; }
  bool data_line() const { return data_; }
  void set_trace(bool on) { tracing_ = on; }
  const std::vector<LineChange>& trace() const { return trace_; }
  // The trace as a VCD waveform (PS2_CLK, PS2_DAT), one timestep a microsecond.
  std::string vcd() const;

 private:
  // scanline::Ps2Wire
  void pull(bool clock_low, bool data_low) override;
  bool clock_level() const override { return clock_; }
  bool data_level() const override { return data_; }
  scanline::Ps2Time now() const override { return now_; }
  void wake_at(scanline::Ps2Time at) override { wake_ = at; }

  static void on_write_hook(const volatile void* reg, uint64_t value);
  void on_write(const volatile void* reg, uint64_t value);
  void update_lines();
  void falling_edge();
  void deliver_interrupt();

  scanline::Ps2Time now_ = 0;
  scanline::Ps2Time wake_ = scanline::kPs2Never;  // when the keyboard is woken next

  // Lines: what each side drives, and the wired result.
  bool kbd_clk_low_ = false, kbd_dat_low_ = false;
  uint32_t host_odr_ = 0;
  bool clock_ = true, data_ = true;

  // The interrupt side of the chip.
  uint32_t nvic_enabled_ = 0;
  uint32_t exti_pending_ = 0;
  bool in_handler_ = false;

  bool tracing_ = false;
  std::vector<LineChange> trace_;

  static Ps2Keyboard* active_;
  static void (*chained_)(const volatile void*, uint64_t);
};

// The firmware's surroundings for keyboard work in the host build: a keyboard,
// a line clock standing in for the video line interrupt (one idle call of the
// firmware = one 32 us line: MicroTimer0 and MicroTimer1 count down, the
// keyboard runs for a line), and the serial transmitter, which takes one byte
// a line from TxBuf while the transmit interrupt is enabled.
class Ps2Bench {
 public:
  Ps2Bench();  // installs the idle hook; call after hw_host::reset()
  ~Ps2Bench();
  Ps2Bench(const Ps2Bench&) = delete;
  Ps2Bench& operator=(const Ps2Bench&) = delete;

  Ps2Keyboard kbd;
  std::vector<uint8_t> serial;  // what went out on the serial line

  void line();
  void run_lines(uint32_t n);
  // The main loop's keyboard step: PS2_Task when PS2_Buf holds a byte.
  void main_loop_step();
  // Runs lines (and, with main_loop, the main loop's keyboard step) until the
  // keyboard is idle, the link is idle, TxBuf is empty and, with main_loop,
  // PS2_Buf too. False when that took longer than limit_us.
  bool run_until_quiet(bool main_loop, uint64_t limit_us = 5'000'000);
  uint64_t lines() const { return lines_; }

 private:
  static void idle_hook();
  uint64_t lines_ = 0;
  static Ps2Bench* active_;
};

// The firmware's keyboard state by the names of its source, as `scanline
// keys` reports it: a state of the controller ("PS2_KBD_RDY"; without one,
// PS2_Fsm.State's), and the bits of a modifier word ("SHIFT CAPSLOCK"), in
// the order of their bits.
const char* keyboard_state_name(PS2_States state);
inline const char* keyboard_state_name() { return keyboard_state_name(PS2_Fsm.State); }
std::string modifier_names(uint16_t modifiers);

}  // namespace hw_host
