// The board's test images (tests/board/images), as the build puts them.
#pragma once

#include <string>

inline std::string test_image_path(const std::string& name) {
  return std::string(SCANLINE_BINARY_DIR) + "/test-images/" + name;
}
