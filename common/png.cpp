#include "common/png.hpp"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/output_file.hpp"

namespace scanline::png {

namespace {
png_uint_32 format_of(unsigned channels) { return channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY; }
}  // namespace

bool write(const std::string& path, const Image& image, std::string* error) {
  if ((image.channels != 1 && image.channels != 3) || image.width == 0 || image.height == 0 ||
      image.pixels.size() != size_t{image.width} * image.height * image.channels) {
    *error = path + ": not a valid image to write";
    return false;
  }
  scanline::OutputFile out;
  if (!out.open(path, *error)) return false;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = image.width;
  img.height = image.height;
  img.format = format_of(image.channels);
  if (!png_image_write_to_stdio(&img, out.file(), 0, image.pixels.data(), 0, nullptr)) {
    // The file's own failure where there is one (a full disk, a closed pipe).
    const int why = out.error_number();
    *error = scanline::cannot_write(path, why ? std::strerror(why) : img.message);
    png_image_free(&img);
    errno = why ? why : EIO;
    return false;  // the temporary file goes with `out`
  }
  return out.commit(*error);
}

Image image(const scanline::Picture& picture, unsigned scale) {
  using scanline::Picture;
  if (scale == 0) scale = 1;
  Image img(Picture::kWidth * scale, Picture::kHeight * scale);
  for (int y = 0; y < Picture::kHeight; ++y)
    for (int x = 0; x < Picture::kWidth; ++x) {
      if (!picture.lit(x, y)) continue;
      for (unsigned dy = 0; dy < scale; ++dy) std::fill_n(img.at(x * scale, y * scale + dy), scale, uint8_t{255});
    }
  return img;
}

bool write(const std::string& path, const scanline::Picture& picture, unsigned scale, std::string* error) {
  return write(path, image(picture, scale), error);
}

bool read(const std::string& path, unsigned channels, Image* image, std::string* error) {
  if (channels != 1 && channels != 3) {
    *error = "png::read: channels must be 1 or 3";
    return false;
  }
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) {
    *error = "cannot read " + path + ": " + img.message;
    return false;
  }
  img.format = format_of(channels);
  Image out(img.width, img.height, channels);
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) {
    *error = "cannot read " + path + ": " + img.message;
    png_image_free(&img);
    return false;
  }
  *image = std::move(out);
  return true;
}

}  // namespace scanline::png
