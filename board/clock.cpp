#include <stdexcept>

#include "board/time.hpp"

namespace board {

namespace {
using u128 = unsigned __int128;
}

Clock::Clock(std::uint32_t hz) { reset(hz); }

void Clock::reset(std::uint32_t hz) {
  if (hz == 0) throw std::invalid_argument("clock frequency of 0 Hz");
  segments_.assign(1, segment(0, 0, hz));
  ++version_;
}

const Clock::Segment& Clock::segment_of_cycle(Cycles c) const {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
    if (it->c0 <= c) return *it;
  return segments_.front();
}

const Clock::Segment& Clock::segment_of_time(Time t) const {
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it)
    if (it->t0 <= t) return *it;
  return segments_.front();
}

Time Clock::time_of_any(Cycles c) const {
  const Segment& s = segment_of_cycle(c);
  if (c < s.c0) return s.t0;  // before the history kept
  if (s.period) return s.t0 + (c - s.c0) * s.period;
  return s.t0 + static_cast<Time>(static_cast<u128>(c - s.c0) * kSecond / s.hz);
}

Cycles Clock::cycle_at_any(Time t) const {
  const Segment& s = segment_of_time(t);
  if (t < s.t0) return s.c0;
  if (s.period) return s.c0 + (t - s.t0) / s.period;
  return s.c0 + static_cast<Cycles>(static_cast<u128>(t - s.t0) * s.hz / kSecond);
}

Cycles Clock::first_cycle_at_or_after_any(Time t) const {
  if (t == kNever) return ~Cycles{0};
  Cycles c = cycle_at(t);
  if (time_of(c) < t) ++c;
  return c;
}

void Clock::set_hz(Cycles at, std::uint32_t hz) {
  if (hz == 0) throw std::invalid_argument("clock frequency of 0 Hz");
  Segment& last = segments_.back();
  if (at < last.c0) throw std::invalid_argument("clock change before the current clock segment");
  if (hz == last.hz) return;
  const Time t = time_of(at);
  if (at == last.c0) {
    last = segment(last.c0, last.t0, hz);
  } else {
    // An image that switches its clock in a loop adds a segment each time:
    // the oldest half goes once the history is full.
    if (segments_.size() >= kKeptSegments)
      segments_.erase(segments_.begin(), segments_.begin() + static_cast<std::ptrdiff_t>(kKeptSegments / 2));
    segments_.push_back(segment(at, t, hz));
  }
  ++version_;
  for (auto& l : listeners_) l(at);
}

}  // namespace board
