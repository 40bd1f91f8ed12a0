#include "board/board.hpp"

#include <algorithm>
#include <cstdio>

#include "board/cpu/disasm.hpp"
#include "board/format.hpp"

namespace board {

namespace {
constexpr std::uint32_t kHsiHz = 8'000'000;
}

const char* stop_reason_name(StopReason r) {
  switch (r) {
    case StopReason::TimeLimit:
      return "time limit";
    case StopReason::Fault:
      return "fault";
    case StopReason::Lockup:
      return "lock-up";
    case StopReason::Breakpoint:
      return "breakpoint";
    case StopReason::Requested:
      return "stopped";
  }
  return "?";
}

Board::Board() : core_(bus_, nvic_), clock_(kHsiHz) {
  bus_.attach(nvic_, kSystemControlBase, kSystemControlSize);
  core_.set_access_sync(this);
  scheduler_.on_earlier([this](Time t) {
    if (running_) core_.clamp_limit(clock_.first_cycle_at_or_after(t));
  });
  nvic_.on_unsupported([this](std::string_view what) { report_unsupported("SCS", what); });
  // The reset the write asks for comes after the writing instruction, as on
  // the chip (where it takes a few cycles more: the firmware waits for it).
  nvic_.on_system_reset([this] { request_system_reset(); });
}

void Board::request_system_reset() {
  reset_requested_ = true;
  core_.request_stop();
}

Board::~Board() { core_.set_access_sync(nullptr); }

void Board::load(const Image& image) {
  check_vector_table(image);
  bus_.erase_flash();
  bus_.program_flash(0, image.flash);
  symbols_ = image.symbols;
  reset();
}

void Board::reset() {
  scheduler_.reset();
  clock_.reset(kHsiHz);
  bus_.clear_sram();
  for (Device* d : bus_.devices()) d->reset();
  core_.reset();
  unsupported_.clear();
  stop_requested_ = reset_requested_ = false;
  system_resets_ = 0;
}

void Board::system_reset() {
  const Cycles at = std::max(clock_.cycle_at(now()), core_.cycles());
  scheduler_.run_until(clock_.time_of(at));
  for (Device* d : bus_.devices()) d->reset();
  clock_.set_hz(at, kHsiHz);
  core_.reset();
  core_.set_cycles(at);
}

void Board::report_unsupported(std::string_view device, std::string_view what, std::optional<std::uint32_t> value) {
  unsupported_.add(device, what, value, now());
}

void Board::set_core_clock(std::uint32_t hz) {
  // From the cycle of the access that made the switch; from an event's action,
  // from the boundary the core has reached (the cycles it ran stay as they ran).
  clock_.set_hz(std::max(clock_.cycle_at(now()), core_.cycles()), hz);
  if (running_) core_.clamp_limit(clock_.first_cycle_at_or_after(scheduler_.next_due()));
}

void Board::before_device_access(Cycles cycle) {
  const Time t = clock_.time_of(cycle);
  scheduler_.run_until(t);
}

void Board::after_device_access() {
  if (stop_requested_) core_.request_stop();
  const Time due = scheduler_.next_due();
  if (due != due_memo_.due || clock_.version() != due_memo_.version)
    due_memo_ = {due, clock_.version(), clock_.first_cycle_at_or_after(due)};
  core_.clamp_limit(due_memo_.cycle);
}

void Board::stop(std::string why) {
  stop_requested_ = true;
  stop_why_ = std::move(why);
  core_.request_stop();
}

RunResult Board::run_cycles(Cycles n) { return run_until(clock_.time_of(core_.cycles() + n)); }

RunResult Board::run_until(Time end) {
  RunResult result;
  running_ = true;
  stop_requested_ = false;
  core_.cancel_stop_request();
  if (reset_requested_) core_.request_stop();  // asked for by an event at the end of the run before
  for (;;) {
    const Time next = std::min(scheduler_.next_due(), end);
    const Cycles limit = clock_.first_cycle_at_or_after(next);
    if (core_.cycles() < limit) {
      core_.run(limit);
      const CoreStop s = core_.stop_reason();
      // Whatever else ended the core's run: the write that asked for the
      // reset may have been its last instruction before the limit, and a
      // request left for the next run would be cancelled there.
      if (reset_requested_) {
        reset_requested_ = false;
        ++system_resets_;
        system_reset();
        continue;
      }
      if (s != CoreStop::None) {
        scheduler_.run_until(std::max(scheduler_.now(), clock_.time_of(core_.cycles())));
        switch (s) {
          case CoreStop::Fault:
            result.reason = StopReason::Fault;
            break;
          case CoreStop::Lockup:
            result.reason = StopReason::Lockup;
            break;
          case CoreStop::Breakpoint:
          case CoreStop::Watchpoint:
            result.reason = StopReason::Breakpoint;
            break;
          default:
            result.reason = StopReason::Requested;
            break;
        }
        result.message = s == CoreStop::Requested && !stop_why_.empty() ? stop_why_ : fault_report();
        break;
      }
      if (core_.sleeping() && core_.cycles() < limit) core_.sleep_until(limit);
    }
    const Time t = std::max(clock_.time_of(core_.cycles()), scheduler_.now());
    scheduler_.run_until(t);
    if (stop_requested_) {
      result.reason = StopReason::Requested;
      result.message = stop_why_;
      break;
    }
    if (t >= end) break;
  }
  scheduler_.settle();  // whoever looks after the run sees all of it
  running_ = false;
  stop_why_.clear();
  return result;
}

std::string Board::describe(std::uint32_t address) const {
  const std::string sym = symbols_.describe(address);
  return sym.empty() ? hex32(address) : demangle_names(hex32(address) + " <" + sym + ">");
}

std::string Board::where(std::uint32_t address, bool return_address) const {
  const std::optional<SourceLine> at = lines_ ? lines_->at(address - (return_address ? 1 : 0)) : std::nullopt;
  return describe(address) + (at ? " at " + at->text() : "");
}

std::string Board::fault_report() const {
  std::string s = core_.stop_message();
  const CoreStop stop = core_.stop_reason();
  if (stop == CoreStop::Breakpoint || stop == CoreStop::Watchpoint) return s + " at " + describe(core_.pc());
  // A fault the firmware's HardFault handler took and never came back from:
  // reported as it was taken, with the frame the core stacked for it.
  const FaultRecord* handled = core_.handled_fault() ? &*core_.handled_fault() : nullptr;
  const Fault& f = handled ? handled->fault : core_.last_fault();
  s += "\n  in " + where(f.pc) + ", cycle " + std::to_string(core_.cycles());
  if (handled) {
    static constexpr const char* kNames[] = {"r0", "r1", "r2", "r3", "r12", "lr", "pc", "xpsr"};
    s += "\n  stacked at " + hex32(handled->frame) + ":";
    for (unsigned i = 0; i < 8; ++i) s += std::string(" ") + kNames[i] + "=" + hex32(handled->words[i]);
    // The stacked lr: where the faulting function was to return to, unless
    // it holds an exception return or nothing yet.
    const std::uint32_t lr = handled->words[5] & ~1u;
    if ((in_flash(lr) || in_sram(lr)) && lr != 0) s += "\n  returns to " + where(lr, true);
  }
  s += "\n  last instructions:";
  const Disassembler dis(symbols_);
  const auto line = [&](std::uint32_t a) {
    const std::optional<SourceLine> at = lines_ ? lines_->at(a) : std::nullopt;
    return "\n    " + demangle_names(dis.line(core_, a)) + (at ? "  at " + at->text() : "");
  };
  for (std::uint32_t a : handled ? handled->history : core_.recent_instructions()) s += line(a);
  if (handled && stop == CoreStop::Lockup) {
    s += "\n  then in HardFault:";
    const std::vector<std::uint32_t> recent = core_.recent_instructions();
    const auto from = std::find(recent.rbegin(), recent.rend(), f.pc).base();
    for (auto it = from; it != recent.end(); ++it) s += line(*it);
  }
  return s;
}

}  // namespace board
