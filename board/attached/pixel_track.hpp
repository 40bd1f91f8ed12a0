// What the pixel line did during one scan line, as the monitor keeps it: the
// level at the line's start, then pieces in time order, each a run of levels
// a bit time apart (a shift register's frames, a line's at once) or a single
// change, the last level of each standing until the next piece. A monitor
// samples it dot by dot; where its dots are as far apart as a piece's bits,
// eight dots at a time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "board/time.hpp"
#include "common/picture.hpp"

namespace board {

class PixelTrack {
 public:
  using Row = std::array<std::uint8_t, scanline::Picture::kWidth / 8>;
  using Dots = std::array<Time, scanline::Picture::kWidth>;

  // Empty, at `level` (as constructed: empty and low).
  void clear(bool level);
  // `count` levels from `start`, `bit_time` apart: level i is `one` where bit
  // i (bits[i / 8] >> i % 8 & 1) is set, `zero` where it is clear.
  void add(Time start, Time bit_time, const std::uint8_t* bits, std::size_t count, bool one, bool zero);
  // A change to `level` at `at`.
  void add(Time at, bool level);
  bool empty() const { return pieces_.empty(); }
  // Its pieces or its bytes of levels, whichever are more: what it holds.
  std::size_t held() const { return std::max(pieces_.size(), bits_.size()); }
  // The level after every piece.
  bool last_level() const;
  // What lies at or after `at` goes to `next`, which starts at the level
  // before `at`; this track keeps what lies before it.
  void split(Time at, PixelTrack& next);
  // The first change to high and the last change to low, kNever where there
  // is none.
  void edges(Time& first_rise, Time& last_fall) const;
  // Samples the dots whose middles lie at `origin + middle[x]` into `row`
  // (dot 0 the top bit of byte 0); `step` is the distance between the middles
  // where it is one for every dot, else 0. The first lit dot, or -1.
  int sample(Row& row, Time origin, const Dots& middle, Time step) const;

 private:
  struct Piece {
    Time start, bit_time;
    std::uint32_t first, count;  // levels [first, first + count) of bits_
    // Every level the same (a dark line's run, a change): which, else -1.
    int uniform;
    Time end() const { return start + count * bit_time; }
  };
  bool level(std::uint32_t i) const { return (bits_[i / 8] >> (i % 8)) & 1; }
  bool last_of(const Piece& p) const;  // the level a piece leaves
  // Levels i to i + 7, level i in bit 0.
  std::uint8_t eight(std::uint32_t i) const {
    const unsigned w = bits_[i / 8] | unsigned{bits_[i / 8 + 1]} << 8;
    return static_cast<std::uint8_t>(w >> (i % 8));
  }
  // A piece for the levels appended last.
  void append(Time start, Time bit_time, std::uint32_t count);
  int first_dot_at(Time t, int from, Time origin, const Dots& middle, Time step) const;

  std::vector<Piece> pieces_;
  // Each piece's levels from a byte of its own, then a byte to spare: that
  // byte is there from the start.
  std::vector<std::uint8_t> bits_ = std::vector<std::uint8_t>(1, 0);
  bool at_start_ = false;
};

}  // namespace board
