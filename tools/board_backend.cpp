#include "board_backend.hpp"

#include <string_view>

namespace scanline {

namespace {

// The records as arm-none-eabi-gcc lays them out: little-endian, bit fields
// from the least significant bit, none across the byte of its type.
//   Cursor_t:    Char, X, Y, then Counter:5 Update:1 State:1, then Type:2
//   ANSI_Pref_t: LineWrap:1 Scroll:1 AutoCR:1 Inverse:1 Graphics:1
//                ScrollingOrigin:1, then ScrollingTop, ScrollingBottom
constexpr std::size_t kCursorSize = 5, kPrefsSize = 3;
constexpr std::size_t kCells = kScreenColumns * kScreenRows;

bool object(const board::Rig& rig, const char* name, std::size_t size, std::vector<std::uint8_t>& out,
            std::string& error) {
  auto bytes = rig.read_object(name);
  if (!bytes) {
    error = rig.image().source + ": no " + name + " in RAM, so not the terminal's image";
    return false;
  }
  if (bytes->size() != size) {
    error = rig.image().source + ": " + name + " has " + std::to_string(bytes->size()) + " bytes, not the " +
            std::to_string(size) + " of the terminal's record";
    return false;
  }
  out = std::move(*bytes);
  return true;
}

const char* cursor_type(std::uint8_t type) {
  switch (type) {
    case 1:
      return "underline";
    case 2:
      return "block";
    default:
      return "off";
  }
}

// After a change at the cursor the first blink toggle falls due within five
// frames; if it only restores the cell, the glyph follows a period later.
constexpr int kCursorSearchFrames = 2 * 30 + 6;
constexpr std::uint8_t kUnderlineGlyph = 95;  // '_' doubles as the underline cursor
constexpr std::uint8_t kInverse = 0x80;

// Settled: everything sent and taken out of RxBuf, for this long.
constexpr board::Time kSettle = 2 * board::kMillisecond;

}  // namespace

bool terminal_image(const board::Image& image, std::string& error) {
  for (const char* name : {"TextBuffer", "Cursor", "ANSI_Prefs", "wrap_next", "RxBuf"}) {
    const board::Symbol* s = image.symbols.find(name);
    if (!s || !board::in_sram(s->address)) {
      error = image.source + ": no " + name + " in RAM, so not the terminal's image";
      return false;
    }
  }
  return true;
}

bool board_screen(const board::Rig& rig, ScreenState& s, std::string& error) {
  std::vector<std::uint8_t> cells, cursor, prefs, wrap;
  if (!object(rig, "TextBuffer", kCells, cells, error) || !object(rig, "Cursor", kCursorSize, cursor, error) ||
      !object(rig, "ANSI_Prefs", kPrefsSize, prefs, error) || !object(rig, "wrap_next", 1, wrap, error))
    return false;
  std::copy(cells.begin(), cells.end(), s.cells.begin());
  s.cursor_x = cursor[1];
  s.cursor_y = cursor[2];
  if (s.cursor_x >= kScreenColumns || s.cursor_y >= kScreenRows) {
    error = "the cursor is at " + std::to_string(s.cursor_x) + "," + std::to_string(s.cursor_y) + ", off the screen";
    return false;
  }
  s.cells[s.cursor_y * kScreenColumns + s.cursor_x] = cursor[0];
  s.cursor_type = cursor_type(cursor[4] & 3);
  s.line_wrap = prefs[0] & 1;
  s.scroll = prefs[0] >> 1 & 1;
  s.auto_cr = prefs[0] >> 2 & 1;
  s.inverse = prefs[0] >> 3 & 1;
  s.graphics = prefs[0] >> 4 & 1;
  s.origin = prefs[0] >> 5 & 1;
  s.top = prefs[1];
  s.bottom = prefs[2];
  s.wrap_pending = wrap[0] != 0;
  return true;
}

bool board_cursor_shown(const board::Rig& rig) {
  const auto cells = rig.read_object("TextBuffer");
  const auto cursor = rig.read_object("Cursor");
  if (!cells || !cursor || cells->size() != kCells || cursor->size() != kCursorSize) return false;
  const std::size_t at = (*cursor)[2] * kScreenColumns + (*cursor)[1];
  if (at >= kCells) return false;
  switch ((*cursor)[4] & 3) {
    case 1:
      return (*cells)[at] == kUnderlineGlyph;
    case 2:
      return (*cells)[at] == ((*cursor)[0] ^ kInverse);
    default:
      return false;
  }
}

board::RunResult feed_and_settle(board::Rig& rig, const std::vector<std::uint8_t>& bytes, board::Time limit) {
  rig.serial().send(bytes);
  bool settled = false;
  board::RunResult r = rig.run_until_quiet(
      [&] { return !rig.serial().done_sending() || (rig.has_rx_fifo() && !rig.rx_empty()); }, kSettle, limit, &settled);
  if (r.ok() && !settled)
    r.message = "the terminal had not taken all " + std::to_string(bytes.size()) + " bytes by the time limit";
  return r;
}

bool board_screen_picture(board::Rig& rig, int frame, scanline::Picture& picture, std::string& error) {
  const board::Time after = rig.board().now();
  // Whether the glyph shows, sampled as each frame begins (VSYNC): the main
  // loop toggles it only after the frame's last visible line.
  std::vector<std::pair<board::Time, bool>> shown;
  board::Pin& vsync = rig.chip().pin("PA5");
  const auto sampler = vsync.on_change([&](board::Time at, board::Level l) {
    if (l == board::Level::Low) shown.emplace_back(at, board_cursor_shown(rig));
  });
  const int last = frame > 0 ? frame : kCursorSearchFrames;
  int k = 0;
  bool found = false, have_first = false;
  scanline::Picture first;
  const std::size_t listener = rig.on_frame([&](const board::MonitorFrame& f) {
    if (found || f.lines.empty() || f.lines[0].start < after) return;
    ++k;
    bool glyph = false;
    for (const auto& [at, s] : shown)
      if (at >= f.lines[0].start && at < f.lines[0].start + f.lines[0].period) glyph = s;
    if (k == 1) {
      first = f.picture;
      have_first = true;
    }
    if (k == frame || (frame == 0 && glyph)) {
      picture = f.picture;
      found = true;
    }
  });
  const board::RunResult r =
      rig.run_until(rig.board().now() + static_cast<board::Time>(last + 4) * 20 * board::kMillisecond,
                    [&] { return found || k >= last; });
  vsync.remove_listener(sampler);
  rig.remove_frame_listener(listener);
  if (!r.ok()) {
    error = r.message;
    return false;
  }
  if (!found && frame == 0 && have_first) {
    picture = first;  // the cursor stayed hidden
    found = true;
  }
  if (!found) error = "the monitor showed no picture (no video signal it could lock to)";
  return found;
}

}  // namespace scanline
