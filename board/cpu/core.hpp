// The ARMv6-M core of the Cortex-M0: registers, the decoded-instruction cache,
// the run loop and the exception model.
//
// Speed: each halfword of flash (and of its alias at 0) and of SRAM has a slot
// holding its decoded instruction (decode.hpp), the handler that executes it
// and its cost, filled on the first execution and kept until the code
// changes. The run loop does one compare per instruction; anything that needs
// the loop's attention (a new pending exception, an earlier event, a sleep, a
// stop) lowers the limit the loop compares against.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/bus.hpp"
#include "board/cpu/cycle_model.hpp"
#include "board/cpu/decode.hpp"
#include "board/cpu/nvic.hpp"
#include "board/time.hpp"

namespace board {

class Core;
struct Op;
using OpFn = void (*)(Core&, const Op&);

// A slot of the decoded-instruction cache. 32 bytes: the run loop's index
// into the cache is a shift, and no slot straddles a cache line.
struct alignas(32) Op {
  OpFn fn;              // the handler, chosen for the instruction's operands (exec.hpp)
  Instruction in;       // what the decoder made of the code
  std::uint8_t cycles;  // when it completes (not taken, for a conditional branch)
  std::uint8_t extra;   // a taken conditional branch: its further cycles; PUSH: the register count
};

enum class FaultKind : std::uint8_t {
  Undefined,      // UNDEFINED instruction (also UDF)
  Breakpoint,     // BKPT with no debugger attached
  InvalidState,   // execution with EPSR.T = 0 (BX/BLX/POP to an even address, vector without bit 0)
  InvalidReturn,  // bad EXC_RETURN, or one that does not match the active exceptions
  Unaligned,      // misaligned data access (every one faults on this core)
  DataBusError,   // data access to unmapped memory, or a write to flash
  FetchBusError,  // instruction fetch from unmapped or never-execute memory
  StackingError,  // exception entry could not push its frame
  SvcEscalated,   // SVC at a priority that cannot take it
};
const char* fault_name(FaultKind k);

struct Fault {
  FaultKind kind;
  std::uint32_t pc;       // the instruction (or return address) the fault belongs to
  std::uint32_t address;  // the data address, or the fetch address
  bool write = false;     // for data faults: a store
};
// "undefined instruction at 0x08000124", "unaligned 32-bit read of 0x20000003 at 0x...".
std::string describe_fault(const Fault& f);

// Why Core::run returned before its limit. Fault is also the stop of a
// HardFault (or NMI) handler that branches to itself with nothing able to
// preempt it: the core would spin there until reset.
enum class CoreStop : std::uint8_t { None, Fault, Lockup, Breakpoint, Requested, Watchpoint };

// The fault that the core took HardFault for, kept until HardFault returns:
// what a handler that never returns, or a lock-up inside it, is reported by.
struct FaultRecord {
  Fault fault;
  std::uint32_t frame = 0;               // where the frame was stacked
  std::array<std::uint32_t, 8> words{};  // r0-r3, r12, lr, return address, xPSR
  std::vector<std::uint32_t> history;    // the last instructions up to the faulting one
};

// Data watchpoints on SRAM, as the debugger asks for them: a stop after the
// instruction whose data access touched the range.
enum class WatchKind : std::uint8_t { Write, Read, Access };
struct WatchHit {
  WatchKind kind;
  std::uint32_t address;  // the accessed address inside the watched range
};

// Sees exception entries and returns, sleeps and wakes (rare events; the
// profile and the board's reports are built on it).
class CoreObserver {
 public:
  virtual ~CoreObserver() = default;
  virtual void exception_entered(unsigned exception, Cycles at) { (void)exception, (void)at; }
  virtual void exception_returned(unsigned exception, Cycles at) { (void)exception, (void)at; }
  virtual void slept(Cycles at) { (void)at; }
  virtual void woke(Cycles at) { (void)at; }
};

// Everything the trace needs to print what an instruction changed.
struct RegisterFile {
  std::array<std::uint32_t, 16> r{};  // r[13] the current SP, r[15] the PC
  std::uint32_t xpsr = 0, primask = 0, control = 0, msp = 0, psp = 0;
};

class InstructionTracer {
 public:
  virtual ~InstructionTracer() = default;
  // Called after each instruction: its address, the registers before it, and
  // the cycle it started at.
  virtual void instruction(const Core& core, std::uint32_t pc, const RegisterFile& before, Cycles start) = 0;
  virtual void exception(const Core& core, const std::string& what, Cycles at) = 0;
};

// The board's side of a device access: brings the devices up to `cycle`
// before it, and hears about earlier events after it.
class AccessSync {
 public:
  virtual ~AccessSync() = default;
  virtual void before_device_access(Cycles cycle) = 0;
  virtual void after_device_access() = 0;
};

class Core {
 public:
  Core(Bus& bus, Nvic& nvic);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Power-on reset: SP from the word at 0, PC from the word at 4 (both read
  // through the flash alias), thread mode, PRIMASK clear, cycle 0.
  void reset();

  // --- Running --------------------------------------------------------------
  // Executes until the cycle count reaches `limit` (the instruction that
  // crosses it completes), or the core sleeps, stops or locks up.
  void run(Cycles limit);
  // One instruction, or one exception entry.
  void step() { run(cycles_ + 1); }
  // Lowers the limit of the run in progress (an earlier event): after every
  // device access, so in the header.
  void clamp_limit(Cycles limit) {
    run_limit_ = std::min(run_limit_, limit);
    limit_ = std::min(limit_, limit);
  }
  void request_stop();
  void cancel_stop_request() { stop_requested_ = false; }

  // Cycles since reset. Inside an instruction (a device access), the cycle the
  // instruction started at; its bus accesses happen 1 + word index later.
  Cycles cycles() const { return cycles_; }
  void set_cycles(Cycles c) { cycles_ = c; }

  // Asleep (WFI, WFE) or held: the run goes on with the events alone.
  bool sleeping() const { return sleep_ != Sleep::Awake; }
  // Held, the core runs nothing, whatever is pending, until start(): the chip
  // holds it while its ROM's bootloader runs, whose code is not modelled. A
  // hold outlasts reset(), which then fetches no vectors.
  void hold(bool held);
  bool held() const { return sleep_ == Sleep::Held; }
  // Let go at a vector table's entry, as the bootloader's Go does: SP and PC
  // from its first two words (`entry` with its Thumb bit).
  void start(std::uint32_t sp, std::uint32_t entry);
  // Advances time while asleep (the board's skip to the next event).
  void sleep_until(Cycles c);
  bool locked_up() const { return locked_up_; }

  CoreStop stop_reason() const { return stop_; }
  const Fault& last_fault() const { return fault_; }
  // The message of the last fault or lock-up, e.g.
  // "HardFault: undefined instruction at 0x08000124".
  const std::string& stop_message() const { return stop_message_; }
  // On, a fault stops the run at the faulting instruction; off (the default),
  // the core enters HardFault as the silicon does.
  void set_stop_on_fault(bool on) { stop_on_fault_ = on; }
  // A debugger is attached: BKPT halts at itself (CoreStop::Breakpoint), as
  // halting debug does, instead of escalating to HardFault.
  void set_halt_on_bkpt(bool on) { halt_on_bkpt_ = on; }
  // The fault HardFault was entered for, while its handler runs.
  const std::optional<FaultRecord>& handled_fault() const { return handled_fault_; }
  // Addresses of the last instructions executed, oldest first.
  std::vector<std::uint32_t> recent_instructions() const;

  // Stops before executing the instruction at `address` (once per arrival).
  void add_breakpoint(std::uint32_t address);
  void remove_breakpoint(std::uint32_t address);
  void clear_breakpoints();

  // Watches the core's data accesses to SRAM in [address, address + length);
  // false for a range outside SRAM. A hit stops the run after the accessing
  // instruction (CoreStop::Watchpoint) and is kept until taken.
  // With an `observer`, a hit calls it (inside the access, the accessing
  // instruction's address in pc()) and the run goes on.
  bool add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind,
                      std::function<void(const WatchHit&)> observer = {});
  bool remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind);
  void clear_watchpoints();
  std::optional<WatchHit> take_watch_hit() { return std::exchange(watch_hit_, std::nullopt); }
  bool watch_hit_pending() const { return watch_hit_.has_value(); }

  // --- Registers ------------------------------------------------------------
  std::uint32_t reg(unsigned n) const { return n == 15 ? pc_ : r_[n]; }
  void set_reg(unsigned n, std::uint32_t v);
  std::uint32_t pc() const { return pc_; }
  void set_pc(std::uint32_t a) { pc_ = a & ~1u; }
  std::uint32_t apsr() const;
  void set_apsr(std::uint32_t v);
  std::uint32_t xpsr() const;
  // The flags and EPSR.T (IPSR follows the active exception; a debugger
  // cannot write it).
  void set_xpsr(std::uint32_t v);
  unsigned ipsr() const { return ipsr_; }
  bool thumb() const { return thumb_; }
  bool primask() const { return primask_; }
  void set_primask(bool on);
  std::uint32_t control() const { return spsel_ ? 2u : 0u; }
  std::uint32_t msp() const { return uses_psp() ? other_sp_ : r_[13]; }
  std::uint32_t psp() const { return uses_psp() ? r_[13] : other_sp_; }
  void set_msp(std::uint32_t v);
  void set_psp(std::uint32_t v);
  void set_control(std::uint32_t v);
  bool handler_mode() const { return ipsr_ != 0; }
  RegisterFile registers() const;
  // Execution priority: PRIMASK and the active exceptions.
  int execution_priority() const;

  // --- Timing ---------------------------------------------------------------
  void set_flash_timing(FlashTiming t);
  const CycleModel& cycle_model() const { return model_; }

  // --- Observers, tracing, profile -----------------------------------------
  void set_access_sync(AccessSync* s) { sync_ = s; }
  void add_observer(CoreObserver* o) { observers_.push_back(o); }
  void remove_observer(CoreObserver* o);
  void set_tracer(InstructionTracer* t) { tracer_ = t; }
  // Cycles spent per instruction address while enabled (the profile).
  void enable_profile(bool on);
  // Cycles charged to the instruction at `address`, and to those of the code
  // in [address, address + size) (a function).
  Cycles profile_cycles(std::uint32_t address) const;
  Cycles profile_cycles(std::uint32_t address, std::uint32_t size) const;
  Cycles profile_exception_cycles() const { return prof_exceptions_; }
  Cycles profile_sleep_cycles() const { return prof_sleep_; }
  // Addresses with profile cycles.
  template <typename F>
  void for_each_profiled(F f) const {
    for (std::uint32_t i = 0; i < profile_.size(); ++i)
      if (profile_[i]) f(slot_address(i), profile_[i]);
  }

  Bus& bus() { return bus_; }
  const Bus& bus() const { return bus_; }
  Nvic& nvic() { return nvic_; }
  const Nvic& nvic() const { return nvic_; }

  // Reads code for the disassembler: halfword at `address`, false if not code memory.
  bool read_code(std::uint32_t address, std::uint16_t& hw) const;

 private:
  friend struct Exec;
  enum class Sleep : std::uint8_t { Awake, Wfi, Wfe, Held };
  static constexpr std::uint32_t kFlashSlots = kFlashSize / 2, kSramSlots = kSramSize / 2;
  static constexpr std::uint32_t kAliasSlot0 = kFlashSlots, kSramSlot0 = 2 * kFlashSlots;
  static constexpr std::uint32_t kSlots = 2 * kFlashSlots + kSramSlots;
  static constexpr unsigned kHistory = 16;

  // Slot of the code cache for `pc`, or kSlots if `pc` is not executable.
  static std::uint32_t slot_of(std::uint32_t pc) {
    if (pc - kFlashBase < kFlashSize) return (pc - kFlashBase) >> 1;
    if (pc < kFlashSize) return kAliasSlot0 + (pc >> 1);
    if (pc - kSramBase < kSramSize) return kSramSlot0 + ((pc - kSramBase) >> 1);
    return kSlots;
  }
  static std::uint32_t slot_address(std::uint32_t slot);

  template <bool kTrace, bool kProfile>
  void run_loop();
  // Something for attend() before the next instruction: the run loop's limit
  // drops, so that the loop ends after the instruction in progress.
  void call_attention() {
    attention_ = true;
    limit_ = 0;
  }
  void attend();
  void start_at(std::uint32_t sp, std::uint32_t entry);
  void flush_code_cache();
  void invalidate_sram_block(std::uint32_t block);

  // Memory access for instructions. `k` is the word index within the
  // instruction (0 for single transfers).
  std::uint32_t load(std::uint32_t address, unsigned size, unsigned k = 0) {
    if (address & (size - 1)) fault(FaultKind::Unaligned, address);
    const std::uint32_t off = address - kSramBase;
    if (off < sram_inline_) return load_le(bus_.sram() + off, size);
    // Literal pools and the font: flash, with its wait states per word.
    if (const std::uint32_t f = address - kFlashBase; f < kFlashSize) {
      cycles_ += model_.timing().latency;
      return load_le(bus_.flash() + f, size);
    }
    return load_slow(address, size, k);
  }
  void store(std::uint32_t address, unsigned size, std::uint32_t value, unsigned k = 0) {
    if (address & (size - 1)) fault(FaultKind::Unaligned, address, true);
    const std::uint32_t off = address - kSramBase;
    if (off < sram_inline_) {
      store_sram(off, size, value);
      return;
    }
    store_slow(address, size, value, k);
  }
  // The common accesses, with no call: an aligned load from SRAM or flash, an
  // aligned store into SRAM that nothing marks or watches. False leaves the
  // access to load() or store(); a handler reaches those by a tail call, so
  // that its own path saves no registers.
  bool load_inline(std::uint32_t address, unsigned size, std::uint32_t& value) {
    if (address & (size - 1)) return false;
    if (const std::uint32_t off = address - kSramBase; off < sram_inline_) {
      value = load_le(bus_.sram() + off, size);
      return true;
    }
    if (const std::uint32_t f = address - kFlashBase; f < kFlashSize) {
      cycles_ += model_.timing().latency;
      value = load_le(bus_.flash() + f, size);
      return true;
    }
    return false;
  }
  bool store_inline(std::uint32_t address, unsigned size, std::uint32_t value) {
    const std::uint32_t off = address - kSramBase;
    if ((address & (size - 1)) || off >= sram_inline_) return false;
    if (bus_.sram_marked(off) && !bus_.sram_write_plain(off, size, std::max(cycles_, synced_))) return false;
    store_le(bus_.sram() + off, size, value);
    return true;
  }
  // A marked block (decoded code, or memory a DMA reads ahead) takes the
  // bus's way round; the rest is one test.
  void store_sram(std::uint32_t off, unsigned size, std::uint32_t value) {
    if (bus_.sram_marked(off)) return bus_.write_marked_sram(off, size, value, std::max(cycles_, synced_));
    store_le(bus_.sram() + off, size, value);
  }
  std::uint32_t load_slow(std::uint32_t address, unsigned size, unsigned k);
  void store_slow(std::uint32_t address, unsigned size, std::uint32_t value, unsigned k);
  void watch_access(std::uint32_t address, unsigned size, bool write);
  // Brings the devices up to `cycle` (AccessSync) and remembers how far.
  void sync_to(Cycles cycle) {
    synced_ = std::max(synced_, cycle);
    if (sync_) sync_->before_device_access(cycle);
  }
  [[noreturn]] void fault(FaultKind kind, std::uint32_t address, bool write = false);

  // Control flow.
  void branch(std::uint32_t target) { pc_ = target; }
  // BX and POP {PC}: interworking, and exception return in handler mode.
  void bx_write_pc(std::uint32_t value, unsigned own_cycles);
  // BLX: interworking only (an EXC_RETURN value is just an address here).
  void blx_write_pc(std::uint32_t value, unsigned own_cycles);
  void set_flags_nz(std::uint32_t r) {
    n_ = r >> 31;
    z_ = r == 0;
  }

  // Exceptions (exceptions.cpp).
  bool can_take_pending();
  // False if the frame could not be pushed (the caller escalates).
  bool take_exception(unsigned exception, std::uint32_t return_address, bool tail_chain);
  void exception_return(std::uint32_t exc_return, unsigned own_cycles);
  void raise_fault(const Fault& f);
  void lock_up(const std::string& why);
  // A branch to itself: in HardFault or NMI with nothing that can preempt,
  // the core would spin there for ever, and the run stops.
  void branch_to_self(std::uint32_t target);
  void enter_sleep(Sleep kind);
  bool wake_condition() const;
  bool uses_psp() const { return spsel_ && ipsr_ == 0; }
  void switch_sp(bool to_psp);
  void notify_entered(unsigned exception);
  void notify_returned(unsigned exception);
  void trace_event(std::string what);
  void stop_with(CoreStop why, std::string message);
  void svc();
  void wfi();
  void wfe();
  void sev() { event_ = true; }

  // Architectural state.
  std::array<std::uint32_t, 16> r_{};  // r_[13] is the SP in use; r_[15] unused
  std::uint32_t pc_ = 0;
  std::uint32_t other_sp_ = 0;  // the SP not in use
  std::uint8_t n_ = 0, z_ = 0, c_ = 0, v_ = 0;
  bool thumb_ = true, primask_ = false, spsel_ = false, event_ = false;
  unsigned ipsr_ = 0;

  // Simulation state.
  Bus& bus_;
  Nvic& nvic_;
  CycleModel model_;
  Cycles cycles_ = 0;
  // The latest cycle the devices have been brought to from inside an
  // instruction: a write to SRAM comes after what happened up to there.
  Cycles synced_ = 0;
  Cycles limit_ = 0, run_limit_ = 0;
  bool attention_ = true;
  Sleep sleep_ = Sleep::Awake;
  bool locked_up_ = false, stop_on_fault_ = false, stop_requested_ = false;
  std::optional<FaultRecord> handled_fault_;
  bool halt_on_bkpt_ = false;
  bool flush_pending_ = false;
  std::vector<std::uint32_t> dirty_blocks_;
  CoreStop stop_ = CoreStop::None;
  Fault fault_{};
  std::string stop_message_;
  std::unique_ptr<Op[]> ops_;
  std::vector<std::uint32_t> breakpoints_;
  struct Watch {
    std::uint32_t address, length;
    WatchKind kind;
    std::function<void(const WatchHit&)> observer;
  };
  std::vector<Watch> watches_;
  // The SRAM offsets load() and store() serve inline: all of SRAM, or none
  // while a watchpoint is set, so that the slow path checks every access and
  // a run without one pays nothing for them.
  std::uint32_t sram_inline_ = kSramSize;
  std::optional<WatchHit> watch_hit_;
  std::uint32_t resume_at_breakpoint_ = 1;  // odd: none
  std::array<std::uint32_t, kHistory> history_{};
  std::uint64_t history_pos_ = 0;  // instructions recorded since reset
  AccessSync* sync_ = nullptr;
  std::vector<CoreObserver*> observers_;
  InstructionTracer* tracer_ = nullptr;
  // Exception events inside a traced instruction, printed after its line.
  bool in_traced_instruction_ = false;
  std::vector<std::pair<std::string, Cycles>> trace_pending_;
  std::vector<Cycles> profile_;
  Cycles prof_exceptions_ = 0, prof_sleep_ = 0;
};

}  // namespace board
