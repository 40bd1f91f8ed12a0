// The pin layer: every package pin is a net with parties that drive it.
//
// On a net meet the chip's own driver of each pin on it (set by the GPIO
// model: push-pull or open-drain output, a peripheral's output through an
// alternate function, an internal pull-up or pull-down, or nothing) and the
// parties outside the chip (PinDriver: a device's output, a device pulling an
// open-drain line low or releasing it, a resistor of the board, a strap to
// ground). Two pins wired together (a jumper, Pin::join) are one net.
//
// The resolved level of a net:
//   - any strong driver (Low, High): its level; strong drivers that disagree
//     give Conflict, and the pin's problem handler hears of it (a short);
//   - else any pull (PullUp, PullDown, internal or external): its level,
//     Conflict if pulled both ways;
//   - else Floating.
// The chip's input (IDR, EXTI, a peripheral input) reads High as 1 and
// everything else as 0.
//
// Changes reach listeners with their exact time. A change made now (a register
// write, an event's action, a device's drive) is announced now. A peripheral
// that shifts bits out (SPI, USART transmit) hands a whole frame to the pin at
// its start, so the changes of one frame are announced at its first bit, ahead
// of their time: a listener of on_change() gets them, for each pin, in time
// order; a listener of on_change_at_time() is called at each change's own time
// instead (the pin schedules the calls). Frames a peripheral works out on
// demand (the scheduler's deferred work: a DMA transfer into an idle SPI) come
// later than their start, but never later than a look at the pin (its level,
// a change of a party on it) or a change announced on any other pin: every
// change of a net is announced before any change made after it elsewhere. A
// net with a listener on time takes no late frames (takes_late_frames()).
// Announced changes are final: anything else that changes the net while a
// frame is on it takes effect at the end of the frame, and the problem handler
// hears of it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "board/scheduler.hpp"
#include "board/time.hpp"

namespace board {

enum class Level : std::uint8_t { Low, High, Floating, Conflict };
// What one party does to a net.
enum class Drive : std::uint8_t { None, PullDown, PullUp, Low, High };

const char* level_name(Level l);  // "low", "high", "floating", "conflict"
const char* drive_name(Drive d);

class Net;
class PinDriver;

// A run of bits on a net: bit i (bits[i / 8] >> i % 8 & 1) is on the wire
// from start + i * bit_time, as `one` or `zero`.
struct BitRun {
  Time start = 0, bit_time = 1;
  const std::uint8_t* bits = nullptr;
  std::size_t count = 0;
  Level zero = Level::Low, one = Level::High;
  bool bit(std::size_t i) const { return (bits[i / 8] >> (i % 8)) & 1; }
  Level level(std::size_t i) const { return bit(i) ? one : zero; }
  Time end() const { return start + count * bit_time; }
};

class Pin {
 public:
  using Listener = std::function<void(Time at, Level level)>;
  using RunListener = std::function<void(const BitRun& run)>;
  using TimedListener = std::function<void(Level level)>;
  using ListenerId = std::uint32_t;
  using ProblemHandler = std::function<void(const Pin& pin, std::string_view what)>;

  Pin(Scheduler& scheduler, std::string name);
  ~Pin();
  Pin(const Pin&) = delete;
  Pin& operator=(const Pin&) = delete;

  const std::string& name() const { return name_; }
  // The resolved level now (inside a frame announced ahead: the bit now on the wire).
  Level level() const;
  bool high() const { return level() == Level::High; }

  // Every change of the net's level, announced no later than it happens (see
  // the top of this file). With `runs`, the frames a peripheral shifts out
  // come to it whole instead of to `listener` change by change (a run's
  // first bit may repeat the level before it).
  ListenerId on_change(Listener listener, RunListener runs = {});
  // Every change, called at the time of the change (now() == its time).
  ListenerId on_change_at_time(TimedListener listener);
  void remove_listener(ListenerId id);
  // Shorts, and changes that had to wait for the end of a frame on the net.
  void on_problem(ProblemHandler handler);
  // Whether frames may come late (no listener on time).
  bool takes_late_frames() const;

  // Wires this pin to `other`: from now on they are one net. For set-up
  // (a jumper), before frames are on either.
  void join(Pin& other);

  // --- The chip's side: the GPIO model's driver of this pin ------------------
  void set_chip_drive(Drive d);
  Drive chip_drive() const { return chip_.drive; }
  // From `start`: `count` bits, bit i (bits[i / 8] >> i % 8 & 1) for
  // `bit_time` each, driven as `one` or `zero`. `start` lies at or after the
  // end of the last frame and, if before now, is deferred work coming late.
  // Afterwards the chip keeps driving the last bit until the next
  // set_chip_drive or frame.
  void chip_frames(Time start, Time bit_time, const std::uint8_t* bits, std::size_t count, Drive zero, Drive one);
  // Back to power-up: the chip drives nothing, no frame on the pin.
  void reset_chip_side();

  struct Slot {
    Drive drive = Drive::None;
    std::string who;
  };

 private:
  friend class PinDriver;
  friend class Net;
  std::string name_;
  Slot chip_;
  std::shared_ptr<Net> net_;
};

// A party outside the chip on one pin's net. It drives nothing until set().
//
//   board::PinDriver clock(chip.pin("PA4"), "device clock");
//   clock.set(board::Drive::Low);   // pull the open-drain line low
//   clock.set(board::Drive::None);  // release it
class PinDriver {
 public:
  PinDriver(Pin& pin, std::string who, Drive initial = Drive::None);
  ~PinDriver();
  PinDriver(const PinDriver&) = delete;
  PinDriver& operator=(const PinDriver&) = delete;

  void set(Drive d);  // from now on
  Drive drive() const { return slot_.drive; }
  Pin& pin() const { return pin_; }

 private:
  Pin& pin_;
  Pin::Slot slot_;
};

}  // namespace board
