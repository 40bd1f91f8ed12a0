// Bit tricks the board's models share.
#pragma once

#include <array>
#include <cstdint>

namespace board {

// Each byte with its bits in the opposite order: the SPI shifts a byte out
// most significant bit first unless told otherwise, and a pixel track keeps
// a run's first level in bit 0 where a picture row keeps its first dot in
// bit 7.
inline constexpr std::array<std::uint8_t, 256> kBitReversed = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned i = 0; i < 8; ++i) t[b] |= static_cast<std::uint8_t>(((b >> i) & 1u) << (7 - i));
  return t;
}();
static_assert(kBitReversed[0x01] == 0x80 && kBitReversed[0xC4] == 0x23);

}  // namespace board
