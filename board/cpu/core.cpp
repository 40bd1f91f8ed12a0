#include "board/cpu/core.hpp"
#include "board/format.hpp"

#include <algorithm>
#include <cstdio>

#include "board/cpu/exec.hpp"

namespace board {

const char* fault_name(FaultKind k) {
  switch (k) {
    case FaultKind::Undefined:
      return "undefined instruction";
    case FaultKind::Breakpoint:
      return "breakpoint (BKPT) with no debugger";
    case FaultKind::InvalidState:
      return "execution in ARM state (EPSR.T = 0)";
    case FaultKind::InvalidReturn:
      return "invalid exception return";
    case FaultKind::Unaligned:
      return "unaligned access";
    case FaultKind::DataBusError:
      return "bus error on a data access";
    case FaultKind::FetchBusError:
      return "bus error on an instruction fetch";
    case FaultKind::StackingError:
      return "bus error while stacking an exception frame";
    case FaultKind::SvcEscalated:
      return "SVC at a priority that cannot take it";
  }
  return "fault";
}

std::string describe_fault(const Fault& f) {
  std::string s = fault_name(f.kind);
  switch (f.kind) {
    case FaultKind::Unaligned:
    case FaultKind::DataBusError:
      s += std::string(f.write ? " (write of " : " (read of ") + hex32(f.address) + ")";
      break;
    case FaultKind::FetchBusError:
    case FaultKind::StackingError:
      s += " (" + hex32(f.address) + ")";
      break;
    case FaultKind::InvalidReturn:
      s += " (EXC_RETURN " + hex32(f.address) + ")";
      break;
    default:
      break;
  }
  return s + " at " + hex32(f.pc);
}

Core::Core(Bus& bus, Nvic& nvic) : bus_(bus), nvic_(nvic), ops_(new Op[kSlots]) {
  flush_code_cache();
  bus_.on_sram_code_write([this](std::uint32_t block) {
    dirty_blocks_.push_back(block);
    call_attention();
  });
  bus_.on_flash_programmed([this](std::uint32_t offset, std::uint32_t size) {
    // Both views of the flash, and a 32-bit instruction that starts just before.
    const std::uint32_t first = offset / 2 > 0 ? offset / 2 - 1 : 0;
    const std::uint32_t end = std::min(kFlashSlots, (offset + size + 1) / 2);
    for (std::uint32_t i = first; i < end; ++i) ops_[i].fn = ops_[kAliasSlot0 + i].fn = &Exec::decode_stub;
  });
  nvic_.on_change([this] { call_attention(); });
  nvic_.on_new_pending([this] {
    if (nvic_.sev_on_pend()) event_ = true;
  });
  nvic_.set_ipsr_source([this] { return ipsr_; });
}

Core::~Core() {
  bus_.on_sram_code_write(nullptr);
  bus_.on_flash_programmed(nullptr);
  nvic_.on_change(nullptr);
  nvic_.on_new_pending(nullptr);
  nvic_.set_ipsr_source(nullptr);
}

void Core::reset() {
  r_.fill(0);
  r_[14] = 0xFFFF'FFFF;
  other_sp_ = 0;
  n_ = z_ = c_ = v_ = 0;
  primask_ = spsel_ = event_ = false;
  ipsr_ = 0;
  sleep_ = sleep_ == Sleep::Held ? Sleep::Held : Sleep::Awake;
  locked_up_ = stop_requested_ = false;
  handled_fault_.reset();
  watch_hit_.reset();
  stop_ = CoreStop::None;
  stop_message_.clear();
  cycles_ = synced_ = 0;
  history_.fill(0);
  history_pos_ = 0;
  resume_at_breakpoint_ = 1;
  std::fill(profile_.begin(), profile_.end(), 0);
  prof_exceptions_ = prof_sleep_ = 0;
  // The decoded instructions stay valid across a reset (the code cache
  // follows every write to flash and SRAM, and what the bus maps at 0) unless
  // they carry the costs of flash wait states the reset takes back: a
  // firmware that resets itself in a loop would otherwise pay a whole
  // cache's decoding for each boot.
  if (!(model_.timing() == CycleModel{}.timing())) {
    model_ = CycleModel{};
    flush_code_cache();
  }
  attention_ = true;
  if (sleep_ == Sleep::Held) return;  // nothing is fetched: the ROM's code is not modelled
  std::uint32_t sp = 0, entry = 0;
  bus_.read(0, 4, sp);
  bus_.read(4, 4, entry);
  start_at(sp, entry);
}

void Core::hold(bool held) {
  if (held)
    sleep_ = Sleep::Held;
  else if (sleep_ == Sleep::Held)
    sleep_ = Sleep::Awake;
  call_attention();
}

void Core::start(std::uint32_t sp, std::uint32_t entry) {
  if (sleep_ == Sleep::Held) sleep_ = Sleep::Awake;
  start_at(sp, entry);
  call_attention();
}

void Core::start_at(std::uint32_t sp, std::uint32_t entry) {
  r_[13] = sp & ~3u;
  thumb_ = entry & 1;
  pc_ = entry & ~1u;
}

void Core::flush_code_cache() {
  for (std::uint32_t i = 0; i < kSlots; ++i) ops_[i] = Op{&Exec::decode_stub, {}, 0, 0};
  dirty_blocks_.clear();
  flush_pending_ = false;
}

void Core::invalidate_sram_block(std::uint32_t block) {
  const std::uint32_t first = kSramSlot0 + (block << Bus::kCodeBlockShift) / 2;
  const std::uint32_t from = first > kSramSlot0 ? first - 1 : first;  // a 32-bit instruction may start just before
  for (std::uint32_t i = from; i < first + (1u << Bus::kCodeBlockShift) / 2; ++i) ops_[i].fn = &Exec::decode_stub;
}

std::uint32_t Core::slot_address(std::uint32_t slot) {
  if (slot < kAliasSlot0) return kFlashBase + 2 * slot;
  if (slot < kSramSlot0) return 2 * (slot - kAliasSlot0);
  return kSramBase + 2 * (slot - kSramSlot0);
}

bool Core::read_code(std::uint32_t address, std::uint16_t& hw) const {
  if (address & 1) return false;
  if (bus_.flash_at(address)) {
    hw = static_cast<std::uint16_t>(load_le(bus_.flash() + flash_offset(address), 2));
    return true;
  }
  if (in_sram(address)) {
    hw = static_cast<std::uint16_t>(load_le(bus_.sram() + (address - kSramBase), 2));
    return true;
  }
  return false;
}

void Core::set_flash_timing(FlashTiming t) {
  if (t == model_.timing()) return;
  model_ = CycleModel(t);
  // Decoded instructions carry their costs; drop them at the next boundary.
  flush_pending_ = true;
  call_attention();
}

void Core::fault(FaultKind kind, std::uint32_t address, bool write) { throw Fault{kind, pc_, address, write}; }

std::uint32_t Core::load_slow(std::uint32_t address, unsigned size, unsigned k) {
  if (bus_.flash_at(address)) {
    cycles_ += model_.data_read(address);
    return load_le(bus_.flash() + flash_offset(address), size);
  }
  if (const std::uint32_t off = address - kSramBase; off < kSramSize) {  // under a watchpoint
    watch_access(address, size, false);
    return load_le(bus_.sram() + off, size);
  }
  std::uint32_t offset = 0;
  Device* d = bus_.device_at(address, offset);
  if (!d) fault(FaultKind::DataBusError, address);
  sync_to(cycles_ + 1 + k);
  std::uint32_t v = 0;
  try {
    v = d->read(offset, size);
  } catch (const BusError&) {
    if (sync_) sync_->after_device_access();
    fault(FaultKind::DataBusError, address);
  }
  if (sync_) sync_->after_device_access();
  return size == 4 ? v : v & ((1u << (8 * size)) - 1);
}

void Core::store_slow(std::uint32_t address, unsigned size, std::uint32_t value, unsigned k) {
  if (const std::uint32_t off = address - kSramBase; off < kSramSize) {  // under a watchpoint
    watch_access(address, size, true);
    store_sram(off, size, value);
    return;
  }
  std::uint32_t offset = 0;
  Device* d = bus_.flash_at(address) ? nullptr : bus_.device_at(address, offset);
  if (!d) fault(FaultKind::DataBusError, address, true);
  sync_to(cycles_ + 1 + k);
  try {
    d->write(offset, size, value);
  } catch (const BusError&) {
    if (sync_) sync_->after_device_access();
    fault(FaultKind::DataBusError, address, true);
  }
  if (sync_) sync_->after_device_access();
}

// --- Registers ----------------------------------------------------------------

void Core::set_reg(unsigned n, std::uint32_t v) {
  if (n == 15)
    set_pc(v);
  else
    r_[n] = n == 13 ? v & ~3u : v;
}

std::uint32_t Core::apsr() const {
  return std::uint32_t{n_} << 31 | std::uint32_t{z_} << 30 | std::uint32_t{c_} << 29 | std::uint32_t{v_} << 28;
}

void Core::set_apsr(std::uint32_t v) {
  n_ = (v >> 31) & 1;
  z_ = (v >> 30) & 1;
  c_ = (v >> 29) & 1;
  v_ = (v >> 28) & 1;
}

std::uint32_t Core::xpsr() const { return apsr() | (thumb_ ? 1u << 24 : 0) | ipsr_; }

void Core::set_xpsr(std::uint32_t v) {
  set_apsr(v);
  thumb_ = (v >> 24) & 1;
  call_attention();  // an instruction in ARM state faults at the next boundary
}

void Core::set_primask(bool on) {
  primask_ = on;
  call_attention();
}

void Core::set_msp(std::uint32_t v) {
  if (uses_psp())
    other_sp_ = v & ~3u;
  else
    r_[13] = v & ~3u;
}

void Core::set_psp(std::uint32_t v) {
  if (uses_psp())
    r_[13] = v & ~3u;
  else
    other_sp_ = v & ~3u;
}

void Core::switch_sp(bool to_psp) {
  if (to_psp != uses_psp()) std::swap(r_[13], other_sp_);
}

void Core::set_control(std::uint32_t v) {
  // Only SPSEL exists on the Cortex-M0 (no unprivileged mode); it selects the
  // thread-mode stack.
  const bool psp = v & 2;
  if (ipsr_ == 0 && psp != spsel_) std::swap(r_[13], other_sp_);
  spsel_ = psp;
}

RegisterFile Core::registers() const {
  RegisterFile f;
  f.r = r_;
  f.r[15] = pc_;
  f.xpsr = xpsr();
  f.primask = primask_;
  f.control = control();
  f.msp = msp();
  f.psp = psp();
  return f;
}

int Core::execution_priority() const {
  const int p = nvic_.active_priority();
  return primask_ ? std::min(p, 0) : p;
}

std::vector<std::uint32_t> Core::recent_instructions() const {
  std::vector<std::uint32_t> out;
  const std::uint64_t n = std::min<std::uint64_t>(history_pos_, kHistory);
  for (std::uint64_t i = history_pos_ - n; i != history_pos_; ++i) out.push_back(history_[i % kHistory]);
  return out;
}

void Core::add_breakpoint(std::uint32_t address) {
  breakpoints_.push_back(address & ~1u);
  const std::uint32_t slot = slot_of(address & ~1u);
  if (slot < kSlots) ops_[slot].fn = &Exec::decode_stub;
}

void Core::remove_breakpoint(std::uint32_t address) {
  address &= ~1u;
  const auto at = std::find(breakpoints_.begin(), breakpoints_.end(), address);
  if (at == breakpoints_.end()) return;
  breakpoints_.erase(at);
  const std::uint32_t slot = slot_of(address);
  if (slot < kSlots) ops_[slot].fn = &Exec::decode_stub;
  if (resume_at_breakpoint_ == address) resume_at_breakpoint_ = 1;
}

bool Core::add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind,
                          std::function<void(const WatchHit&)> observer) {
  if (length == 0 || !whole_in_sram(address, length)) return false;
  watches_.push_back({address, length, kind, std::move(observer)});
  sram_inline_ = 0;
  return true;
}

bool Core::remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) {
  const auto at = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (at == watches_.end()) return false;
  watches_.erase(at);
  if (watches_.empty()) sram_inline_ = kSramSize;
  return true;
}

void Core::clear_watchpoints() {
  watches_.clear();
  sram_inline_ = kSramSize;
  watch_hit_.reset();
}

void Core::watch_access(std::uint32_t address, unsigned size, bool write) {
  for (const Watch& w : watches_) {
    if (address + size <= w.address || address >= w.address + w.length) continue;
    if ((w.kind == WatchKind::Write && !write) || (w.kind == WatchKind::Read && write)) continue;
    const WatchHit hit{w.kind, std::max(address, w.address)};
    if (w.observer) {
      w.observer(hit);
      continue;
    }
    if (watch_hit_) continue;  // the first access of the instruction is the one reported
    watch_hit_ = hit;
    call_attention();
  }
}

void Core::clear_breakpoints() {
  for (std::uint32_t a : breakpoints_) {
    const std::uint32_t slot = slot_of(a);
    if (slot < kSlots) ops_[slot].fn = &Exec::decode_stub;
  }
  breakpoints_.clear();
}

void Core::remove_observer(CoreObserver* o) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void Core::enable_profile(bool on) {
  if (on)
    profile_.assign(kSlots, 0);
  else
    profile_.clear();
  prof_exceptions_ = prof_sleep_ = 0;
}

Cycles Core::profile_cycles(std::uint32_t address) const {
  const std::uint32_t slot = slot_of(address);
  return slot < profile_.size() ? profile_[slot] : 0;
}

Cycles Core::profile_cycles(std::uint32_t address, std::uint32_t size) const {
  Cycles c = 0;
  for (std::uint32_t a = address; a < address + size; a += 2) c += profile_cycles(a);
  return c;
}

// --- Running ------------------------------------------------------------------

void Core::request_stop() {
  stop_requested_ = true;
  call_attention();
}

void Core::stop_with(CoreStop why, std::string message) {
  stop_ = why;
  stop_message_ = std::move(message);
  call_attention();
}

void Core::trace_event(std::string what) {
  if (!tracer_) return;
  if (in_traced_instruction_)
    trace_pending_.emplace_back(std::move(what), cycles_);
  else
    tracer_->exception(*this, what, cycles_);
}

void Core::sleep_until(Cycles c) {
  if (c <= cycles_) return;
  if (!profile_.empty()) prof_sleep_ += c - cycles_;
  cycles_ = c;
}

template <bool kTrace, bool kProfile>
void Core::run_loop() {
  Op* const ops = ops_.get();
  // The history's position lives in a register while the loop runs; only a
  // fault report reads it, after the loop (a fault leaves it by a throw).
  struct KeepPosition {
    Core& core;
    std::uint64_t pos;
    ~KeepPosition() { core.history_pos_ = pos; }
  } history{*this, history_pos_};
  while (cycles_ < limit_) {
    // Code runs from flash nearly always: that slot is one subtraction away.
    std::uint32_t slot = (pc_ - kFlashBase) >> 1;
    if (slot >= kFlashSlots) {
      slot = slot_of(pc_);
      if (slot >= kSlots) fault(FaultKind::FetchBusError, pc_);
    }
    const Op& op = ops[slot];
    history_[history.pos++ % kHistory] = pc_;
    if constexpr (kTrace || kProfile) {
      const Cycles start = cycles_;
      const std::uint32_t pc = pc_;
      RegisterFile before;
      if constexpr (kTrace) {
        before = registers();
        in_traced_instruction_ = true;
      }
      op.fn(*this, op);
      if constexpr (kProfile) profile_[slot] += cycles_ - start;
      if constexpr (kTrace) {
        in_traced_instruction_ = false;
        if (stop_ == CoreStop::None) tracer_->instruction(*this, pc, before, start);
        for (auto& [what, at] : trace_pending_) tracer_->exception(*this, what, at);
        trace_pending_.clear();
      }
    } else {
      op.fn(*this, op);
    }
  }
}

void Core::run(Cycles limit) {
  stop_ = CoreStop::None;
  run_limit_ = limit;
  if (locked_up_) {
    stop_ = CoreStop::Lockup;
    return;
  }
  while (cycles_ < run_limit_) {
    if (attention_) {
      const Cycles before = cycles_;
      attend();
      if (!profile_.empty()) prof_exceptions_ += cycles_ - before;
      if (stop_ != CoreStop::None || sleeping()) return;
      if (attention_) continue;
      if (cycles_ >= run_limit_) return;
    } else if (sleeping()) {
      return;
    }
    limit_ = run_limit_;
    try {
      const bool profiling = !profile_.empty();
      if (tracer_)
        profiling ? run_loop<true, true>() : run_loop<true, false>();
      else if (profiling)
        run_loop<false, true>();
      else
        run_loop<false, false>();
    } catch (const Fault& f) {
      in_traced_instruction_ = false;
      trace_pending_.clear();
      raise_fault(f);
    }
    if (stop_ != CoreStop::None) return;
  }
}

void Core::attend() {
  attention_ = false;
  if (flush_pending_) flush_code_cache();
  for (std::uint32_t b : dirty_blocks_) invalidate_sram_block(b);
  dirty_blocks_.clear();
  if (stop_requested_) {
    stop_requested_ = false;
    stop_with(CoreStop::Requested, "stop requested");
    return;
  }
  if (watch_hit_) {
    stop_with(CoreStop::Watchpoint, "watchpoint");
    return;
  }
  if (sleep_ == Sleep::Held) return;
  if (sleep_ != Sleep::Awake) {
    const bool wake = wake_condition() || (sleep_ == Sleep::Wfe && event_);
    if (!wake) return;
    if (sleep_ == Sleep::Wfe) event_ = false;
    sleep_ = Sleep::Awake;
    for (CoreObserver* o : observers_) o->woke(cycles_);
    trace_event("woke");
  }
  if (can_take_pending()) {
    const unsigned e = nvic_.best_pending();
    if (!take_exception(e, pc_, false)) raise_fault(Fault{FaultKind::StackingError, pc_, r_[13] - 32});
    attention_ = true;  // a request of still higher priority may be waiting
    return;
  }
  if (!thumb_) raise_fault(Fault{FaultKind::InvalidState, pc_, pc_});
}

}  // namespace board
