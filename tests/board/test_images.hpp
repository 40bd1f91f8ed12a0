// The board's test images (tests/board/images), as the build puts them, and
// what the tests read back from a board running one.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "board/board.hpp"

inline std::string test_image_path(const std::string& name) {
  return std::string(SCANLINE_BINARY_DIR) + "/test-images/" + name;
}

// The whole of the file at `path`, empty if it cannot be read.
inline std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The address of the loaded image's symbol `name`; a failure, and 0, where
// the image has none.
inline std::uint32_t symbol_address(const board::Board& b, const char* name) {
  const board::Symbol* s = b.symbols().find(name);
  EXPECT_NE(s, nullptr) << name;
  return s ? s->address : 0;
}

// The word at `address` as a bus master reads it; a failure where it cannot.
inline std::uint32_t bus_word(board::Board& b, std::uint32_t address) {
  std::uint32_t v = 0;
  EXPECT_TRUE(b.bus().read(address, 4, v));
  return v;
}
