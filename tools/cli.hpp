// What the verbs of the command line share beside their option tables
// (options.hpp): the numbers in options, their input files, the files beside
// the executable and the board's image.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/elf_image.hpp"
#include "tools/options.hpp"

namespace scanline::cli {

// A positive number up to `max` (a whole one where `whole`), written as digits
// with at most one decimal point and, where `exponent`, a power of ten ("5e8").
// No sign, spaces, hexadecimal, infinities.
std::optional<double> parse_number(std::string_view text, double max, bool whole, bool exponent = false);

// A value option's check for a whole number from 1 to `max`, stored in `out`:
// "OPTION wants a whole number from 1 to MAX, not 'TEXT'" otherwise.
std::function<bool(const std::string& value, std::string& error)> whole_number(const char* option, int max, int& out);

// The most an input may hold: more than the serial line carries in the
// longest run (an hour at 115200 baud is 41.5 MB), so that a stream without
// end (`yes | scanline screen -`) is refused instead of filling the memory.
inline constexpr std::size_t kMaxInputBytes = std::size_t{64} << 20;
// A key script: 1 MiB is more than a day of typing.
inline constexpr std::size_t kMaxKeyScriptBytes = std::size_t{1} << 20;

// All of `path`, a regular file or a pipe, or of standard input for "-", up
// to `limit` bytes. False with "cannot read 'PATH': why" (for a longer one:
// "more than the 64 MiB an input may hold").
bool read_input(const std::string& path, std::string& bytes, std::string& error, std::size_t limit = kMaxInputBytes);
// Standard input can be read as a stream (it is no folder); false with
// "cannot read '-': why".
bool readable_stdin(std::string& error);

// A file a verb names, with the option that names it ("--elf", "FILE").
struct NamedFile {
  const char* option;
  std::string path;  // empty: not given; "-": standard input
};
// No output is the file of an input or of another output (compared by
// device and inode, links followed, and a name not taken yet by where it
// would be made), where writing it would destroy the other. Devices, pipes
// and the standard streams are written in place and may be named twice.
// False with "--report would write over the input --elf 'fw.elf'" or
// "--png and --vcd both name 'x': give each output a file of its own".
bool outputs_apart(const std::vector<NamedFile>& inputs, const std::vector<NamedFile>& outputs, std::string& error);

// NAME in the folder of this executable: build/NAME for build/scanline.
std::string beside_executable(const std::string& name);
bool file_exists(const std::string& path);

// An image the board can run: an ELF file for this chip that fits its flash,
// with a vector table that holds up. Nothing, with the loader's one-line
// reason, otherwise.
std::optional<board::Image> load_board_image(const std::string& path, std::string& error);

}  // namespace scanline::cli
