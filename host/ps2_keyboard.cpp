#include "host/ps2_keyboard.hpp"

#include <algorithm>
#include <cstdio>

#include "firmware/ps2.hpp"
#include "firmware/serial.hpp"
#include "firmware/vga-min.hpp"
#include "host/hw.hpp"

namespace hw_host {

namespace {
template <typename Reg>
bool is(const volatile void* reg, const Reg& r) {
  return reg == static_cast<const volatile void*>(&r);
}
}  // namespace

Ps2Keyboard* Ps2Keyboard::active_ = nullptr;
void (*Ps2Keyboard::chained_)(const volatile void*, uint64_t) = nullptr;

Ps2Keyboard::Ps2Keyboard() : scanline::Ps2KeyboardModel(static_cast<scanline::Ps2Wire&>(*this)) {
  if (active_) {
    std::fprintf(stderr, "sim: only one keyboard can be attached at a time\n");
    std::abort();
  }
  active_ = this;
  chained_ = hw_host::write_hook;
  hw_host::write_hook = &Ps2Keyboard::on_write_hook;
  // The video set-up leaves both pins as open-drain outputs with their latches
  // high, so the chip releases both lines.
  host_odr_ = GPIOA->ODR | PS2_DAT_BIT | PS2_CLK_BIT;
  GPIOA->ODR.preset(host_odr_);
  nvic_enabled_ = NVIC->ISER;
  exti_pending_ = EXTI->PR;
  update_lines();
  scanline::Ps2KeyboardModel::power_on(now_, false);
}

Ps2Keyboard::~Ps2Keyboard() {
  if (hw_host::write_hook == &Ps2Keyboard::on_write_hook) hw_host::write_hook = chained_;
  active_ = nullptr;
  chained_ = nullptr;
}

void Ps2Keyboard::advance(uint32_t us) {
  const scanline::Ps2Time end = now_ + us * scanline::kPs2Microsecond;
  while (wake_ <= end) {
    now_ = std::max(now_, wake_);
    wake_ = scanline::kPs2Never;
    wake();
  }
  now_ = end;
}

// ---------------------------------------------------------------------------
// The chip's side: pins, EXTI line 1, the NVIC enable bits

void Ps2Keyboard::on_write_hook(const volatile void* reg, uint64_t value) {
  if (active_) active_->on_write(reg, value);
  if (chained_) chained_(reg, value);
}

void Ps2Keyboard::on_write(const volatile void* reg, uint64_t value) {
  const auto v = static_cast<uint32_t>(value);
  if (is(reg, GPIOA->BSRR) || is(reg, GPIOA->BRR) || is(reg, GPIOA->ODR)) {
    if (is(reg, GPIOA->BSRR)) {
      host_odr_ = (host_odr_ & ~(v >> 16)) | (v & 0xFFFFu);  // set wins over reset
    } else if (is(reg, GPIOA->BRR)) {
      host_odr_ &= ~(v & 0xFFFFu);
    } else {
      host_odr_ = v;
    }
    GPIOA->ODR.preset(host_odr_);
    update_lines();
  } else if (is(reg, NVIC->ISER)) {
    nvic_enabled_ |= v;
    NVIC->ISER.preset(nvic_enabled_);
    deliver_interrupt();  // a request raised while masked is served now
  } else if (is(reg, NVIC->ICER)) {
    nvic_enabled_ &= ~v;
    NVIC->ISER.preset(nvic_enabled_);
  } else if (is(reg, EXTI->PR)) {
    exti_pending_ &= ~v;  // write 1 to clear
    EXTI->PR.preset(exti_pending_);
  }
}

void Ps2Keyboard::pull(bool clock_low, bool data_low) {
  kbd_clk_low_ = clock_low;
  kbd_dat_low_ = data_low;
  update_lines();
}

void Ps2Keyboard::update_lines() {
  const bool clock = !kbd_clk_low_ && (host_odr_ & PS2_CLK_BIT);
  const bool data = !kbd_dat_low_ && (host_odr_ & PS2_DAT_BIT);
  GPIOA->IDR.preset((GPIOA->IDR & ~(PS2_CLK_BIT | PS2_DAT_BIT)) | (clock ? PS2_CLK_BIT : 0) | (data ? PS2_DAT_BIT : 0));
  if (clock == clock_ && data == data_) return;
  const bool clock_moved = clock != clock_;
  clock_ = clock;
  data_ = data;
  if (tracing_) trace_.push_back({now_us(), clock_, data_});
  if (!clock_moved) return;
  clock_changed(clock_);
  if (!clock_) falling_edge();
}

void Ps2Keyboard::falling_edge() {
  if ((SYSCFG->EXTICR[0] & 0xF0u) != SYSCFG_EXTICR1_EXTI1_PA) return;  // line 1 follows another port
  if (!(EXTI->FTSR & EXTI_FTSR_TR1)) return;
  exti_pending_ |= EXTI_PR_PR1;
  EXTI->PR.preset(exti_pending_);
  deliver_interrupt();
}

void Ps2Keyboard::deliver_interrupt() {
  if (in_handler_ || !(exti_pending_ & EXTI_PR_PR1) || !(EXTI->IMR & EXTI_IMR_MR1)) return;
  if (!(nvic_enabled_ & (1u << EXTI0_1_IRQn))) return;
  in_handler_ = true;
  EXTI0_1_IRQHandler();
  in_handler_ = false;
}

// ---------------------------------------------------------------------------
// Waveform

std::string Ps2Keyboard::vcd() const {
  std::string s =
      "$timescale 1us $end\n$scope module ps2 $end\n$var wire 1 c PS2_CLK $end\n$var wire 1 d PS2_DAT $end\n"
      "$upscope $end\n$enddefinitions $end\n#0\n1c\n1d\n";
  bool clk = true, dat = true;
  for (const auto& c : trace_) {
    s += "#" + std::to_string(c.us) + "\n";
    if (c.clock != clk) s += c.clock ? "1c\n" : "0c\n";
    if (c.data != dat) s += c.data ? "1d\n" : "0d\n";
    clk = c.clock;
    dat = c.data;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Bench

Ps2Bench* Ps2Bench::active_ = nullptr;

Ps2Bench::Ps2Bench() {
  active_ = this;
  hw_host::idle_hook = &Ps2Bench::idle_hook;
}

Ps2Bench::~Ps2Bench() {
  if (hw_host::idle_hook == &Ps2Bench::idle_hook) hw_host::idle_hook = nullptr;
  active_ = nullptr;
}

void Ps2Bench::idle_hook() {
  if (active_) active_->line();
}

void Ps2Bench::line() {
  kbd.advance(TICK);
  // The line interrupt's two down-counters.
  if (MicroTimer0) MicroTimer0 = static_cast<uint8_t>(MicroTimer0 - 1);
  if (MicroTimer1) MicroTimer1 = static_cast<uint8_t>(MicroTimer1 - 1);
  // The transmitter: one byte a line while its interrupt is on, as the handler
  // would move them; off again once TxBuf is empty.
  if (USART1->CR1 & USART_CR1_TXEIE) {
    FIFO_Data_t b;
    if (FIFO_Read(TxBuf, &b)) {
      serial.push_back(b);
    } else {
      USART1->CR1.preset(USART1->CR1 & ~USART_CR1_TXEIE);
    }
  }
  ++lines_;
}

void Ps2Bench::run_lines(uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) line();
}

void Ps2Bench::main_loop_step() {
  if (FIFO_ReadAvail(PS2_Buf)) PS2_Task();
}

bool Ps2Bench::run_until_quiet(bool main_loop, uint64_t limit_us) {
  const uint64_t end = kbd.now_us() + limit_us;
  for (;;) {
    if (main_loop) main_loop_step();
    // A partial frame whose time-out has run out is as good as idle: the next
    // edge drops it.
    const bool link_idle = PS2_IF.Init == 0 || (!PS2_IF.States.WriteMode && MicroTimer1 == 0);
    if (kbd.idle() && link_idle && !FIFO_ReadAvail(TxBuf) && !(main_loop && FIFO_ReadAvail(PS2_Buf))) return true;
    if (kbd.now_us() >= end) return false;
    line();
  }
}

const char* keyboard_state_name(PS2_States state) {
  switch (state) {
    case PS2_UNKNOWN:
      return "PS2_UNKNOWN";
    case PS2_KBD_RDY:
      return "PS2_KBD_RDY";
    case PS2_CMD:
      return "PS2_CMD";
    case PS2_CMD_ACK:
      return "PS2_CMD_ACK";
  }
  return "?";
}

std::string modifier_names(uint16_t m) {
  static const struct {
    uint16_t bit;
    const char* name;
  } kBits[] = {
      {SCROLL_LOCK_MODIFIER, "SCROLL_LOCK"}, {NUMLOCK_MODIFIER, "NUMLOCK"}, {CAPSLOCK_MODIFIER, "CAPSLOCK"},
      {CONTROL_MODIFIER, "CONTROL"},         {SHIFT_MODIFIER, "SHIFT"},     {ALT_MODIFIER, "ALT"},
      {FAKESHIFT_MODIFIER, "FAKESHIFT"},     {EXTEND_MODIFIER, "EXTEND"},   {RELEASE_MODIFIER, "RELEASE"},
  };
  std::string s;
  for (const auto& b : kBits) {
    if (!(m & b.bit)) continue;
    if (!s.empty()) s += ' ';
    s += b.name;
  }
  return s;
}

}  // namespace hw_host
