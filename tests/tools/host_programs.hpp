// Host programs in the tests of the terminal's use from a Unix host: tput with
// the build's terminfo entry, and the screen in the JSON form that `scanline
// screen --json` and `scanline run --screen-json` write.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/screen_state.hpp"

struct ProgramResult {
  int exit_code = -1;  // 128 + the signal for one killed
  std::string out;     // standard output; standard error goes to the test's
};

// Runs `argv` (looked up in PATH) with `env` ("NAME=value") added to the
// environment and `stdin_data` on its standard input.
ProgramResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                          const std::string& stdin_data = {});

// The build's compiled terminfo entries (build/terminfo).
std::string terminfo_dir();
// What `tput -T scanline ARGS` writes; a failure of the test if it fails.
std::string tput(const std::vector<std::string>& args);

inline constexpr int kCols = scanline::kScreenColumns, kRows = scanline::kScreenRows;

// The terminal's screen: cell bytes row-major, the cursor and the modes.
struct Screen {
  std::vector<std::uint8_t> cells;
  int x = -1, y = -1;
  std::string cursor_type;
  nlohmann::json modes;
  bool wrap_pending = false;
  std::uint8_t at(int col, int row) const { return cells.at(static_cast<std::size_t>(row * kCols + col)); }
  // Row `row` as text: the cell bytes as they are.
  std::string row(int r) const { return std::string(cells.begin() + r * kCols, cells.begin() + (r + 1) * kCols); }
  // Row `row` as text without its trailing spaces.
  std::string trimmed_row(int r) const {
    std::string text = row(r);
    return text.erase(text.find_last_not_of(' ') + 1);
  }
};
// False, with the reason added to the test's failures, for text that is not a
// screen.
bool parse_screen(const std::string& json, Screen& screen);
