// Simulation time of the virtual board.
//
// One time base for everything: picoseconds since power-up, in an unsigned
// 64-bit count (about 213 days). Core cycles are not the time base because the
// core clock changes at run time: the chip boots on the 8 MHz HSI (125 000 ps a
// cycle) and the firmware switches to the 50 MHz PLL (20 000 ps a cycle). Both
// periods are whole picoseconds, so cycle boundaries fall exactly on the time
// base; Clock still converts with exact integer arithmetic for any frequency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace board {

using Time = std::uint64_t;    // picoseconds since power-up
using Cycles = std::uint64_t;  // core clock cycles since power-up

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1'000;
inline constexpr Time kMicrosecond = 1'000'000;
inline constexpr Time kMillisecond = 1'000'000'000;
inline constexpr Time kSecond = 1'000'000'000'000;
inline constexpr Time kNever = ~Time{0};

// A time in seconds, for reports.
inline constexpr double to_seconds(Time t) { return static_cast<double>(t) / static_cast<double>(kSecond); }

// The core clock (HCLK): a history of frequency segments, so that a cycle
// number and a time convert both ways across a clock switch. Cycle n starts at
// time_of(n); the cycle count is continuous across switches. The history is
// bounded: the last kKeptSegments switches at most (the models convert times
// of the last few microseconds); a conversion from before them gives the
// start of the history kept.
class Clock {
 public:
  static constexpr std::size_t kKeptSegments = 1024;

  explicit Clock(std::uint32_t hz = 8'000'000);
  // The switches kept.
  std::size_t segments() const { return segments_.size(); }

  std::uint32_t hz() const { return segments_.back().hz; }
  // Start of cycle `c`. The models convert several million times a simulated
  // second, nearly always in the current segment at a whole-picosecond
  // period: that case is inline.
  Time time_of(Cycles c) const {
    const Segment& s = segments_.back();
    return s.period && c >= s.c0 ? s.t0 + (c - s.c0) * s.period : time_of_any(c);
  }
  // Number of whole cycles completed at time `t` (the cycle in progress at t).
  Cycles cycle_at(Time t) const {
    const Segment& s = segments_.back();
    return s.period && t >= s.t0 ? s.c0 + (t - s.t0) / s.period : cycle_at_any(t);
  }
  // The first cycle boundary at or after `t`. The board asks it for every
  // event scheduled while the core runs and at every turn of its run loop: the
  // common case (as above) is one division, inline.
  Cycles first_cycle_at_or_after(Time t) const {
    const Segment& s = segments_.back();
    return s.period && t >= s.t0 && t != kNever ? s.c0 + (t - s.t0 + s.period - 1) / s.period
                                                : first_cycle_at_or_after_any(t);
  }

  // From cycle `at` on, the clock runs at `hz`. `at` must not lie before the
  // start of the current segment. Listeners are told after the change.
  void set_hz(Cycles at, std::uint32_t hz);
  // Called after every frequency change with the cycle at which it happened.
  void on_change(std::function<void(Cycles at)> listener) { listeners_.push_back(std::move(listener)); }

  // Back to power-up: `hz` from cycle 0, time 0. Listeners stay.
  void reset(std::uint32_t hz);
  // Changes with every switch and reset: a conversion remembered with it
  // holds while it stays the same.
  std::uint64_t version() const { return version_; }

 private:
  struct Segment {
    Cycles c0;
    Time t0;
    std::uint32_t hz;
    // The cycle in whole picoseconds where it is one (8 MHz: 125 000; 50 MHz:
    // 20 000), else 0: the conversions then need no 128-bit arithmetic.
    Time period;
  };
  static Segment segment(Cycles c0, Time t0, std::uint32_t hz) {
    return Segment{c0, t0, hz, kSecond % hz == 0 ? kSecond / hz : 0};
  }
  Time time_of_any(Cycles c) const;
  Cycles cycle_at_any(Time t) const;
  Cycles first_cycle_at_or_after_any(Time t) const;
  const Segment& segment_of_cycle(Cycles c) const;
  const Segment& segment_of_time(Time t) const;
  std::vector<Segment> segments_;
  std::vector<std::function<void(Cycles)>> listeners_;
  std::uint64_t version_ = 0;
};

}  // namespace board
