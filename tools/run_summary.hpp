// The summary `scanline run` prints: one screen of at most 100 columns, the
// run in a user's words first (the picture, the serial line, the keyboard),
// every figure beside its limit, and a verdict on the last line: "ok", or
// what needs a look. The detailed figures are in the JSON report, and behind
// --verbose here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/bench/report.hpp"

namespace scanline {

inline constexpr std::size_t kSummaryColumns = 100;

// A picture's file name with exactly one %d and no other %: one picture a
// frame, each named by its number.
bool numbered_pattern(const std::string& name);
std::string frame_file(const std::string& pattern, std::uint64_t n);

// The picture the run wrote, and why that frame.
struct RunPicture {
  enum class Cursor : std::uint8_t {
    Shown,     // the frame shows the cursor's glyph
    Blinking,  // the frame falls in the off phase of the blink
    Hidden,    // the host switched the cursor off
    NotKnown,  // not the terminal's image
  };
  std::string path;         // empty: no picture asked for; with %d: every frame
  std::uint64_t frame = 0;  // the frame written; 0: the monitor never locked
  Cursor cursor = Cursor::NotKnown;
  bool blank = false;  // the screen holds no character
};

// What a live display cost the simulation thread over the run: the time it
// spent on the display (taking frames and handing them over, and
// whatever of the drawing is done there), the frames the monitor handed it
// and how many of them it passed on to be drawn (a changed one).
struct DisplayCost {
  std::string name;  // "window", "text"
  std::uint64_t frames = 0, drawn = 0;
  double seconds = 0;
};

struct RunSummary {
  std::string image;            // as the user named it (or the default)
  bool input = false;           // --input given: something was sent to the terminal
  bool keys = false;            // --keys given
  std::size_t key_actions = 0;  // in the key script
  RunPicture picture;
  std::vector<std::string> outputs;  // the other files written
  bool verbose = false;
  std::optional<DisplayCost> display;  // --verbose shows it
};

// What needs a look, in the order the summary lists them: the findings, the
// accesses the chip's models do not support, an end that was not the one
// asked for, a command on the pty that failed or that the run's end cut
// short, a key script the run did not finish, a picture asked for and not
// written. A run's verdict is "ok" and its exit status 0 exactly when there
// is none.
std::vector<std::string> run_checks(const board::bench::RunReport& report, const RunSummary& summary);

// The summary's lines, each ending in a newline.
std::string format_run_summary(const board::bench::RunReport& report, const RunSummary& summary);

}  // namespace scanline
