#include "board/attached/pixel_track.hpp"

#include <algorithm>
#include <bit>

#include "board/bits.hpp"

namespace board {

namespace {

constexpr int kWidth = scanline::Picture::kWidth;

}  // namespace

void PixelTrack::clear(bool level) {
  pieces_.clear();
  bits_.assign(1, 0);
  at_start_ = level;
}

void PixelTrack::append(Time start, Time bit_time, std::uint32_t count) {
  const auto bytes = static_cast<std::uint32_t>((count + 7) / 8);
  const std::uint32_t first = static_cast<std::uint32_t>(bits_.size()) - bytes;
  // The last byte's levels beyond the count are as the last level.
  const unsigned tail = count % 8;
  if (tail) {
    std::uint8_t& b = bits_.back();
    b = static_cast<std::uint8_t>((b >> (tail - 1)) & 1 ? b | 0xFF << tail : b & ((1u << tail) - 1));
  }
  unsigned all = 0xFF, any = 0;
  for (std::uint32_t k = first; k < bits_.size(); ++k) all &= bits_[k], any |= bits_[k];
  pieces_.push_back({start, bit_time, 8 * first, count, all == 0xFF ? 1 : any == 0 ? 0 : -1});
  bits_.push_back(0);
}

void PixelTrack::add(Time start, Time bit_time, const std::uint8_t* bits, std::size_t count, bool one, bool zero) {
  if (count == 0) return;
  bits_.pop_back();  // the byte to spare
  const std::size_t bytes = (count + 7) / 8;
  if (one == zero)
    bits_.insert(bits_.end(), bytes, one ? 0xFF : 0x00);
  else if (one)
    bits_.insert(bits_.end(), bits, bits + bytes);
  else
    for (std::size_t k = 0; k < bytes; ++k) bits_.push_back(static_cast<std::uint8_t>(~bits[k]));
  append(start, bit_time, static_cast<std::uint32_t>(count));
}

void PixelTrack::add(Time at, bool level) {
  const std::uint8_t bit = level;
  add(at, 1, &bit, 1, true, false);
}

bool PixelTrack::last_of(const Piece& p) const { return p.uniform >= 0 ? p.uniform : level(p.first + p.count - 1); }

bool PixelTrack::last_level() const { return pieces_.empty() ? at_start_ : last_of(pieces_.back()); }

void PixelTrack::split(Time at, PixelTrack& next) {
  next.clear(false);
  std::size_t n = pieces_.size();
  while (n > 0 && pieces_[n - 1].start >= at) --n;
  // A piece under way at `at` leaves its later levels to the next line.
  const auto move = [&](const Piece& p, std::uint32_t from) {
    next.bits_.pop_back();
    for (std::uint32_t k = from; k < p.count; k += 8) next.bits_.push_back(eight(p.first + k));
    next.append(p.start + from * p.bit_time, p.bit_time, p.count - from);
  };
  if (n > 0 && pieces_[n - 1].end() > at) {
    Piece& p = pieces_[n - 1];
    const auto stay = static_cast<std::uint32_t>((at - p.start + p.bit_time - 1) / p.bit_time);
    if (stay < p.count) {  // else its last level began before `at` and goes on
      move(p, stay);
      p.count = stay;
    }
  }
  for (std::size_t i = n; i < pieces_.size(); ++i) move(pieces_[i], 0);
  pieces_.resize(n);
  next.at_start_ = last_level();
}

// The first rise from the front and the last fall from the back: a text
// line's are a few bytes in.
void PixelTrack::edges(Time& first_rise, Time& last_fall) const {
  first_rise = last_fall = kNever;
  unsigned before = at_start_;
  for (const Piece& p : pieces_) {
    if (p.uniform >= 0) {
      if (p.uniform && !before) {
        first_rise = p.start;
        break;
      }
      before = static_cast<unsigned>(p.uniform);
      continue;
    }
    std::uint32_t k = 0;
    for (; k < p.count; k += 8) {
      const std::uint32_t n = std::min<std::uint32_t>(8, p.count - k);
      const unsigned mask = (1u << n) - 1, b = bits_[(p.first + k) / 8] & mask;
      if (const unsigned rises = b & ~(b << 1 | before) & mask) {
        first_rise = p.start + (k + std::countr_zero(rises)) * p.bit_time;
        break;
      }
      before = (b >> (n - 1)) & 1;
    }
    if (k < p.count) break;
  }
  for (std::size_t i = pieces_.size(); i-- > 0;) {
    const Piece& p = pieces_[i];
    const unsigned in = i ? last_of(pieces_[i - 1]) : at_start_;
    if (p.uniform >= 0) {
      if (!p.uniform && in) {
        last_fall = p.start;
        return;
      }
      continue;
    }
    for (std::uint32_t k = (p.count - 1) / 8 * 8;; k -= 8) {
      const std::uint32_t n = std::min<std::uint32_t>(8, p.count - k);
      const unsigned mask = (1u << n) - 1, b = bits_[(p.first + k) / 8] & mask;
      const unsigned prev = k ? bits_[(p.first + k) / 8 - 1] >> 7 : in;
      if (const unsigned falls = ~b & (b << 1 | prev) & mask) {
        last_fall = p.start + (k + 31 - std::countl_zero(falls)) * p.bit_time;
        return;
      }
      if (k == 0) break;
    }
  }
}

// The first dot from `from` on whose middle is at or after `t`.
int PixelTrack::first_dot_at(Time t, int from, Time origin, const Dots& middle, Time step) const {
  if (step) {
    if (t <= origin + middle[0]) return from;
    const Time d = (t - origin - middle[0] + step - 1) / step;
    return d >= static_cast<Time>(kWidth) ? kWidth : std::max(from, static_cast<int>(d));
  }
  int d = from;
  while (d < kWidth && origin + middle[d] < t) ++d;
  return d;
}

int PixelTrack::sample(Row& row, Time origin, const Dots& middle, Time step) const {
  row.fill(0);
  if (pieces_.empty() && !at_start_) return -1;
  int first_lit = -1;
  const auto light = [&](int from, int to) {
    if (from >= to) return;
    if (first_lit < 0) first_lit = from;
    for (; from < to && from % 8; ++from)
      row[from / 8] = static_cast<std::uint8_t>(row[from / 8] | 0x80u >> (from % 8));
    for (; from + 8 <= to; from += 8) row[from / 8] = 0xFF;
    for (; from < to; ++from) row[from / 8] = static_cast<std::uint8_t>(row[from / 8] | 0x80u >> (from % 8));
  };
  int x = 0;
  bool lit = at_start_;
  for (std::size_t n = 0; n < pieces_.size(); ++n) {
    const Piece& p = pieces_[n];
    const int begin = first_dot_at(p.start, x, origin, middle, step);
    if (lit) light(x, begin);
    const Time until = n + 1 < pieces_.size() ? std::min(p.end(), pieces_[n + 1].start) : p.end();
    const int stop = first_dot_at(until, begin, origin, middle, step);
    int d = begin;
    if (p.uniform >= 0) {
      if (p.uniform) light(d, stop);
      d = stop;
    } else if (d < stop && p.bit_time == step) {
      // Dot after dot, level after level: eight of each at a time.
      auto i = static_cast<std::uint32_t>(p.first + (origin + middle[d] - p.start) / step);
      for (; d < stop && d % 8; ++d, ++i)
        if (level(i)) light(d, d + 1);
      for (; d + 8 <= stop; d += 8, i += 8) {
        // A track keeps a run's first level in bit 0, a row its first dot in bit 7.
        const std::uint8_t dots = kBitReversed[eight(i)];
        if (dots && first_lit < 0) first_lit = d + std::countl_zero(dots);
        row[d / 8] = dots;
      }
      for (; d < stop; ++d, ++i)
        if (level(i)) light(d, d + 1);
    }
    for (; d < stop; ++d)
      if (level(static_cast<std::uint32_t>(p.first + (origin + middle[d] - p.start) / p.bit_time))) light(d, d + 1);
    x = stop;
    lit = last_of(p);
  }
  if (lit) light(x, kWidth);
  return first_lit;
}

}  // namespace board
