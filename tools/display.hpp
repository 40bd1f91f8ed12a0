// The board's monitor shown live while `scanline run` runs, and the user's
// keys on the board's keyboard: `--display window` (window.hpp) or
// `--display text` (text_display.hpp).
//
// A display draws on a thread of its own, so that the thread that runs the
// board pays only for handing a frame over. The monitor hands each frame over
// whole, and the display takes the last one whole, so no picture is ever
// shown half old and half new. When no frame has come for a while (the
// monitor lost its lock, or never had one) the display goes black and says
// "no signal", as a monitor does. Beside the picture it shows the baud rate,
// the run's state, the keyboard's LEDs as the firmware last set them and how
// far the run is behind the wall clock.
//
// The keys the display takes are queued and pressed on the board's keyboard
// between two slices of the run; the keyboard sends their make and break
// codes on its pins and repeats a held key at the rate the firmware set.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/bench/rig.hpp"
#include "common/key_script.hpp"
#include "common/picture.hpp"

namespace scanline {

enum class DisplayKind : std::uint8_t { None, Window, Text };
std::optional<DisplayKind> display_kind(const std::string& name);  // "window", "text"

// The colour of a lit dot: a white, green or amber monitor.
enum class Phosphor : std::uint8_t { White, Green, Amber };
std::optional<Phosphor> phosphor(const std::string& name);
std::uint32_t rgb(Phosphor p);  // 0xRRGGBB

struct DisplayOptions {
  static constexpr int kMaxScale = 8;
  int scale = 0;  // the window's dots, each scale x scale; 0: the largest that fits the screen
  Phosphor colour = Phosphor::White;
};

// What a display shows: the picture and the line beside it.
struct DisplayScene {
  Picture picture;  // all dark without a signal
  bool signal = false;
  std::uint32_t baud = 0;
  std::uint8_t leds = 0;  // the last LED command's argument
  std::string state;      // "running", "bash exited", "halted by GDB"
  double lag = 0;         // seconds behind the wall clock, in a run paced by it
  bool operator==(const DisplayScene&) const = default;
};
// "Num Caps", "off": the LEDs lit, in the keyboard's order.
std::string leds_text(std::uint8_t leds);

// What a display cost the thread that runs the board: the frames the monitor
// handed it, those it passed on to be drawn (a changed one), and the time it
// took.
struct DisplayThreadCost {
  std::uint64_t frames = 0, drawn = 0;
  double seconds = 0;
};

// The two sides of a display: the board's thread hands scenes over and takes
// the keys; the drawing thread waits for scenes and queues keys.
class DisplayFeed {
 public:
  // Black after this long without a frame: three frames' time at 60 Hz, so a
  // firmware that drops one frame's sync does not blink it.
  static constexpr board::Time kNoSignalAfter = 50 * board::kMillisecond;

  explicit DisplayFeed(board::bench::Rig& rig);
  ~DisplayFeed();
  DisplayFeed(const DisplayFeed&) = delete;
  DisplayFeed& operator=(const DisplayFeed&) = delete;

  // The board's thread, between two slices of the run: hands over the frame
  // completed since the last call if it changed (or the loss of the signal)
  // with the line beside it, and presses the keys queued. True once the
  // display asked the run to end.
  bool slice(const std::string& state, double lag);
  const DisplayThreadCost& cost() const { return cost_; }

  // The drawing thread: waits up to `timeout` for a scene newer than the one
  // numbered `seen`, and copies it with its number. False when none came.
  bool wait(DisplayScene& scene, std::uint64_t& seen, std::chrono::milliseconds timeout);
  // Queued for the keyboard.
  void press(const std::vector<KeyAction>& actions);
  // Asks the run to end, for the summary's "ended by ...": "closing the window".
  void leave(const std::string& why);
  // The drawing thread is to stop: wait() returns at once from now on.
  void stop();
  bool stopped() const;

  // Why the display asked the run to end; empty if it did not.
  std::string left_by() const;

  // The drawing thread ended by an exception (its memory running out): the
  // board's thread throws it again at its next slice, where the run ends as
  // a failure on its own thread does, never in std::terminate.
  void fail(std::exception_ptr e);

 private:
  board::bench::Rig& rig_;
  std::size_t listener_ = 0;
  // The board's thread's own.
  Picture pending_;     // the last frame completed
  bool fresh_ = false;  // ... and not looked at yet
  board::Time last_frame_at_ = 0;
  DisplayThreadCost cost_;
  std::vector<KeyAction> taken_;
  // Shared, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  DisplayScene scene_;
  std::uint64_t version_ = 0;
  std::vector<KeyAction> keys_;
  std::string left_by_;
  bool stopped_ = false;
  std::exception_ptr failure_;
};

// A display and its drawing thread.
class LiveDisplay {
 public:
  virtual ~LiveDisplay() = default;
  LiveDisplay(const LiveDisplay&) = delete;
  LiveDisplay& operator=(const LiveDisplay&) = delete;

  // Between two slices of the run; true once the user left the display.
  bool slice(const std::string& state, double lag) { return feed_.slice(state, lag); }
  std::string left_by() const { return feed_.left_by(); }
  const DisplayThreadCost& cost() const { return feed_.cost(); }
  virtual const char* name() const = 0;  // "window", "text"
  // The user's keys ended up as this run's: a window's keys go to the window
  // and its own terminal stays free.
  virtual bool takes_terminal() const { return false; }

 protected:
  explicit LiveDisplay(board::bench::Rig& rig) : feed_(rig) {}
  // The drawing thread, running `loop`; what it throws goes to the feed.
  std::thread drawing(std::function<void()> loop);
  DisplayFeed feed_;
};

// Opens the display of `kind` (not None) for `rig`; null and a one-line
// `error` where it cannot (no display to open a window on, no terminal).
std::unique_ptr<LiveDisplay> open_display(DisplayKind kind, board::bench::Rig& rig, const DisplayOptions& options,
                                          std::string& error);

}  // namespace scanline
