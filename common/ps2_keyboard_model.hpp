// A PS/2 keyboard as a device on its two open-drain lines, whatever carries
// them: the host build's register stand-ins or the virtual board's pins. The
// device sees the lines and the time only through a Ps2Wire, and its adapter
// tells it of every change of the wired clock and wakes it when it asked to be.
//
// The keyboard generates the clock in both directions. Device to host it sets
// the data line, then pulls the clock low; the host samples on the falling
// edge. Before each falling edge it checks that the host is not holding the
// clock, and gives the frame up to send it again later if it is. Host to
// device it waits for the request to send (the host holds the clock low, pulls
// data low, releases the clock), clocks the data, parity and stop bits in,
// sampling each while the clock is high, and acknowledges with the data line
// low for one more clock. Key events become bytes, and commands get their
// answers, through KeyboardLogic.
//
// A key pressed and not yet released repeats (typematic): after the delay,
// its make code at the rate, both as the host last set them with 0xF3. A key
// script holds a key by a wait between its press and its release; the repeats
// go out during the wait, and the keys and frames queued behind a repeat's
// due time go first, having happened before it.
//
// Time is counted in picoseconds, the virtual board's unit, so that both the
// board's events and the host build's microsecond steps fall on it exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "common/bounded_record.hpp"
#include "common/key_script.hpp"
#include "common/ps2_keyboard_logic.hpp"

namespace scanline {

using Ps2Time = uint64_t;  // picoseconds
inline constexpr Ps2Time kPs2Microsecond = 1'000'000;
inline constexpr Ps2Time kPs2Never = std::numeric_limits<Ps2Time>::max();

// How a keyboard paces its frames and answers, in microseconds.
struct Ps2Timing {
  static constexpr uint32_t kBitUs = 80;                // clock period, within the 60-100 us of the protocol
  static constexpr uint32_t kClockLowUs = kBitUs / 2;   // low half of a clock period
  static constexpr uint32_t kDataSetupUs = kBitUs / 4;  // data changes this long before a falling edge
  static constexpr uint32_t kByteGapUs = 6 * kBitUs;    // between two frames of one key's bytes
  static constexpr uint32_t kKeyGapUs = 5000;           // between two key events of a script
  static constexpr uint32_t kAnswerUs = 1000;           // from a received command to its answer
  static constexpr uint32_t kRequestUs = kBitUs / 2;    // from the host's clock release to the first clock
  static constexpr uint32_t kSelfTestUs = 500'000;      // power-on or reset self-test
  static_assert(kByteGapUs > 288, "a gap between frames must exceed the firmware's bit time-out");
};

// The eleven bits of a frame carrying `byte`, bit i the i-th on the wire:
// start 0, data least significant first, odd parity, stop 1.
constexpr uint16_t ps2_frame(uint8_t byte) {
  const uint16_t parity = (__builtin_popcount(byte) & 1) ? 0 : 1;
  return static_cast<uint16_t>((byte << 1) | (parity << 9) | (1u << 10));
}
static_assert(ps2_frame(0x1C) == 0x438 && ps2_frame(0xED) == 0x7DA);

// Faults the keyboard can put into one of its frames.
struct FrameFault {
  bool bad_parity = false;
  bool bad_stop = false;    // the stop bit sent as 0
  uint8_t edges = 11;       // clock edges sent; fewer cuts the frame short
  uint8_t pause_after = 0;  // after this many edges (1-10) ...
  uint32_t pause_us = 0;    // ... the clock stays high this long
};

// The two lines and the time, as the keyboard sees them.
class Ps2Wire {
 public:
  // The keyboard's own pull-downs. Both are given at once: where the keyboard
  // lets go of both lines together, no one may see one released without the
  // other.
  virtual void pull(bool clock_low, bool data_low) = 0;
  virtual bool clock_level() const = 0;  // the wired levels
  virtual bool data_level() const = 0;
  virtual Ps2Time now() const = 0;
  // Call Ps2KeyboardModel::wake() at `at`, in place of any call asked for before.
  virtual void wake_at(Ps2Time at) = 0;

 protected:
  ~Ps2Wire() = default;
};

class Ps2KeyboardModel {
 public:
  struct Transfer {
    Ps2Time at;  // end of the frame
    uint8_t byte;
    bool to_host;  // sent by the keyboard; otherwise clocked in from the host
  };

  explicit Ps2KeyboardModel(Ps2Wire& wire) : wire_(wire) {}
  Ps2KeyboardModel(const Ps2KeyboardModel&) = delete;
  Ps2KeyboardModel& operator=(const Ps2KeyboardModel&) = delete;

  // Powers up at `at` with both lines released. With `self_test` it first
  // runs its self-test and reports 0xAA, with the LEDs off (called again, it
  // only starts the self-test anew); otherwise it is taken to be running
  // already and starts on its script at once. Before the first power_on it
  // does nothing.
  void power_on(Ps2Time at, bool self_test);

  // --- What the keyboard does next, in order, after anything queued before.
  // Answers to commands go first.
  void perform(const KeyAction& action);  // raw bytes go out as single frames
  // Parses a key script (see key_script.hpp) and queues its actions.
  bool type(std::string_view script, ScriptError* error = nullptr);
  void send(uint8_t byte, const FrameFault& fault = {});
  void hold_clock(uint32_t us);  // pull the clock low (one falling edge) and keep it there
  void wait(uint32_t us);        // keys held meanwhile repeat

  // Off: the keyboard still clocks the host's frames in but answers nothing.
  void set_answering(bool on) { answering_ = on; }
  // The keyboard misreads one data bit of the host's next frame (and so asks
  // for it again with 0xFE).
  void misread_next_host_frame() { misread_next_ = true; }

  // --- The adapter's side
  void clock_changed(bool level);  // the wired clock changed to `level`
  void wake();                     // the time asked for with Ps2Wire::wake_at has come

  // --- State
  // Nothing queued or under way, no answer or self-test pending.
  bool idle() const;
  // The actions given to perform() (key presses and releases, raw bytes,
  // waits) not yet begun: what a run that ends first leaves untyped.
  std::size_t actions_left() const;
  // Waiting for the argument of a command (0xED, 0xF3): keys are held back.
  bool awaiting_argument() const { return logic_.awaiting_argument(); }
  uint8_t leds() const { return logic_.leds(); }            // the last LED command's argument
  uint8_t typematic() const { return logic_.typematic(); }  // the last 0xF3's argument
  // The keyboard's records are bounded (bounded_record.hpp): the first
  // kKeptEvents of each, and the count of all.
  static constexpr std::size_t kKeptEvents = 4096;
  const std::vector<uint8_t>& sent() const { return sent_.events(); }          // data bytes of complete frames
  const std::vector<uint8_t>& received() const { return received_.events(); }  // bytes the host sent
  std::uint64_t sent_count() const { return sent_.count(); }
  std::uint64_t received_count() const { return received_.count(); }
  // The complete frames, both ways, in order.
  const std::vector<Transfer>& transfers() const { return transfers_.events(); }
  // Calls `f` with every frame as it completes (at its end), for a watcher
  // that needs them all; the id takes it off again.
  std::size_t on_transfer(std::function<void(const Transfer&)> f);
  void remove_transfer_listener(std::size_t id);
  // Frames the host cut short by holding the clock (sent again later).
  uint64_t inhibited_frames() const { return inhibited_; }

 private:
  struct Item {
    enum class Kind : uint8_t { Frame, Key, Hold, Wait } kind;
    uint8_t byte = 0;
    FrameFault fault{};
    Ps2Time duration = 0;
    const KeyInfo* key = nullptr;
    bool make = false;
  };
  enum class Phase : uint8_t {
    Off,
    Idle,
    TxSetup,  // device to host, per bit
    TxFall,
    TxRise,
    RxFall,  // host to device
    RxRise,
    RxAck,
    RxAckFall,
    RxAckRise,
    Holding,
  };

  enum class Source : uint8_t { Script, Answer, Repeat };

  void queue(const Item& it);
  void schedule(Ps2Time at);
  void wake_by(Ps2Time at);  // no later than `at`
  void then(Phase next, Ps2Time after);
  void drive(bool clock_low, bool data_low);
  void act();
  void start_next();
  void start_frame(const Item& frame, Source source);
  void expand_key(const Item& key);
  void repeat();
  Ps2Time repeat_due() const { return logic_.repeating() ? repeat_at_ : kPs2Never; }
  void answer(uint8_t byte);
  void command(uint16_t bits);

  Ps2Wire& wire_;
  Ps2Time wake_ = kPs2Never;
  Phase phase_ = Phase::Off;
  bool clk_low_ = false, dat_low_ = false;  // what the keyboard pulls
  bool clock_level_ = true;                 // the wired clock, as last told

  // Device to host
  std::deque<Item> script_;
  std::deque<uint8_t> answers_;
  std::deque<uint8_t> repeats_;  // the bytes of a typematic repeat under way
  Item frame_{};
  Source frame_source_ = Source::Script;  // where an interrupted frame goes back to
  uint16_t frame_bits_ = 0;
  uint8_t edge_ = 0;
  Ps2Time ready_at_ = 0;           // no new frame before this: the gap between frames
  Ps2Time wait_until_ = 0;         // no script item before this: a key gap or a script's wait
  Ps2Time repeat_at_ = kPs2Never;  // the next repeat of the key held, while one is

  // Host to device
  bool request_ = false;
  uint16_t rx_bits_ = 0;
  bool misread_next_ = false, misread_now_ = false;

  bool answering_ = true;
  bool self_test_ = false;
  Ps2Time self_test_end_ = 0;
  KeyboardLogic logic_;  // key bytes, command answers, LEDs

  void record(const Transfer& t);

  BoundedRecord<uint8_t> sent_{kKeptEvents}, received_{kKeptEvents};
  BoundedRecord<Transfer> transfers_{kKeptEvents};
  std::vector<std::function<void(const Transfer&)>> transfer_listeners_;  // by id; empty once removed
  uint64_t inhibited_ = 0;
};

}  // namespace scanline
