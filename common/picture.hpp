// The terminal's video as a monitor shows it: 640 x 480 dots of one bit. The
// host build's frame driver and the virtual board's monitor both fill one;
// png.hpp turns it into an image file.
#pragma once

#include <array>
#include <cstdint>

namespace scanline {

// Row-major, one bit a dot, bit 7 of byte 0 leftmost: the order in which the
// SPI shifts a line's bytes out.
struct Picture {
  static constexpr int kWidth = 640, kHeight = 480, kRowBytes = kWidth / 8;
  std::array<std::array<std::uint8_t, kRowBytes>, kHeight> rows{};

  bool lit(int x, int y) const { return (rows[y][x / 8] >> (7 - x % 8)) & 1; }
  bool blank() const {
    for (const auto& row : rows)
      for (std::uint8_t b : row)
        if (b) return false;
    return true;
  }
  bool operator==(const Picture&) const = default;
};

}  // namespace scanline
