// The virtual monitor in a window on the host's display, and the host's
// keyboard on the board's: `scanline run --display window` (or --window).
//
// The window lives on its drawing thread (display.hpp): SDL is set up, drawn
// and asked for its events there and nowhere else. Its title gives the baud
// rate, the run's state, "no signal" when there is none, the keyboard's LEDs
// and a lag that is worth a word.
//
// It opens at the largest whole scale that fits the screen it opens on (or
// the one asked for) and can be resized: the picture keeps its aspect at
// the largest whole scale that fits, every dot a square of whole pixels,
// with black around it. Keys pressed and released in the window become
// presses and releases on the board's keyboard (window_keys.hpp); the
// host's own auto-repeat is left out. The window's own keys are
// combinations the firmware sends nothing for (Control with Enter or Space
// sends no byte): Ctrl+Enter toggles full screen, Ctrl+Space types the
// clipboard, and the middle button types the primary selection, as X
// terminals paste it. Closing the window ends the run.
#pragma once

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "tools/display.hpp"

namespace scanline {

class MonitorWindow final : public LiveDisplay {
 public:
  // Opens the window for `rig` (its monitor, keyboard and baud rate). Without
  // a display to open it on, null and a one-line `error`.
  static std::unique_ptr<MonitorWindow> open(board::bench::Rig& rig, const DisplayOptions& options, std::string& error);
  ~MonitorWindow() override;
  const char* name() const override { return "window"; }

 private:
  struct Sdl;
  struct Events;
  MonitorWindow(board::bench::Rig& rig, const DisplayOptions& options);
  // The drawing thread: opened_ is told "" once the window shows, or why it
  // cannot be opened.
  void draw_loop();

  DisplayOptions options_;
  std::promise<std::string> opened_;
  bool told_ = false;  // opened_ has its value
  std::thread thread_;
};

}  // namespace scanline
