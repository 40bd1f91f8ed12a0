// PNG files through libpng, for pictures of the screen. Knows nothing of the
// firmware, so the virtual board and the tools share it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/picture.hpp"

namespace scanline::png {

// 8-bit pixels, row-major, top row first: 1 channel (grey) or 3 (RGB).
struct Image {
  unsigned width = 0;
  unsigned height = 0;
  unsigned channels = 1;
  std::vector<uint8_t> pixels;  // width * height * channels bytes

  Image() = default;
  Image(unsigned w, unsigned h, unsigned c = 1) : width(w), height(h), channels(c), pixels(size_t{w} * h * c) {}
  uint8_t* at(unsigned x, unsigned y) { return &pixels[(size_t{y} * width + x) * channels]; }
  const uint8_t* at(unsigned x, unsigned y) const { return &pixels[(size_t{y} * width + x) * channels]; }
  bool operator==(const Image&) const = default;
};

// Writes the image to path, whole or not at all (output_file.hpp). On failure
// returns false and sets *error to one line naming the path and the cause
// (and errno to its number).
bool write(const std::string& path, const Image& image, std::string* error);

// A picture in grey, lit dots white, each dot a scale x scale square (scale 0
// is taken as 1).
Image image(const scanline::Picture& picture, unsigned scale = 1);
// Writes image(picture, scale).
bool write(const std::string& path, const scanline::Picture& picture, unsigned scale, std::string* error);

// Reads a PNG file as 8-bit grey (channels 1) or RGB (channels 3), whatever
// its stored format. On failure returns false and sets *error.
bool read(const std::string& path, unsigned channels, Image* image, std::string* error);

}  // namespace scanline::png
