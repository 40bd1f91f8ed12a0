#include "board_backend.hpp"

#include <string_view>

namespace scanline {

namespace {

// After a change at the cursor the first blink toggle falls due within five
// frames; if it only restores the cell, the glyph follows a period later.
constexpr int kCursorSearchFrames = 2 * 30 + 6;

// Settled: everything sent and taken out of RxBuf, for this long.
constexpr board::Time kSettle = 2 * board::kMillisecond;

}  // namespace

bool terminal_image(const board::Image& image, std::string& error) {
  const auto record = [&](const char* name, std::size_t size) {
    const board::Symbol* s = image.symbols.find(name);
    if (!s || !board::whole_in_sram(s->address, s->size))
      error = image.source + ": no " + name + " in RAM, so not the terminal's image";
    else if (size && s->size != size)
      error = image.source + ": " + name + " has " + std::to_string(s->size) + " bytes, not the " +
              std::to_string(size) + " of the terminal's record";
    else
      return true;
    return false;
  };
  for (const StateRecord& r : kStateRecords)
    if (!record(r.symbol, r.size)) return false;
  return record(board::terminal::kRxFifoSymbol, 0);  // its shape the rig checks
}

bool board_screen(const board::Rig& rig, ScreenState& s, std::string& error) {
  return read_screen_state([&](const char* symbol) { return rig.read_object(symbol); }, rig.image().source, s, error);
}

bool board_cursor_shown(const board::Rig& rig) {
  ScreenState s;
  std::string error;
  return board_screen(rig, s, error) && s.cursor_shown();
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
