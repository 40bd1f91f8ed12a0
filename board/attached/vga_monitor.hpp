// A VGA monitor on the board's video pins: HSYNC, VSYNC, the pixel line and
// the display-window line. It sees levels and the times they change, nothing
// else.
//
// Like a real fixed-frequency monitor it first locks onto the line rate
// (several lines of the same period near the mode's), then onto the frame (a
// VSYNC pulse while locked), and from then on recovers the dot clock from the
// line period (period / total pixels of the mode) and samples the pixel line
// once per dot, in the middle of each dot, at the position the mode puts the
// picture: the first visible pixel sync + back porch dots after the HSYNC
// edge, the first visible line sync + back porch lines after the line in which
// VSYNC began. Every line's record keeps what the pins did in it (sync widths,
// the window's edges, the first and last lit pixel), so the timing can be
// checked against the mode line by line.
//
// Lines of a frame are numbered from the line in which VSYNC began (0). All
// times in a line record are picoseconds from that line's HSYNC edge.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/attached/pixel_track.hpp"
#include "board/time.hpp"
#include "common/picture.hpp"

namespace board {

// A video mode as monitors know it: pixels and lines of each part, sync
// polarity, and the dot clock the line rate implies.
struct VgaMode {
  const char* name;
  int h_visible, h_front, h_sync, h_back;  // dots
  int v_visible, v_front, v_sync, v_back;  // lines
  bool hsync_negative, vsync_negative;
  double line_rate_hz;  // nominal

  constexpr int h_total() const { return h_visible + h_front + h_sync + h_back; }
  constexpr int v_total() const { return v_visible + v_front + v_sync + v_back; }
  // Dots from the HSYNC edge to the first visible dot; lines from the VSYNC
  // line to the first visible line.
  constexpr int h_start() const { return h_sync + h_back; }
  constexpr int v_start() const { return v_sync + v_back; }
};

// The industry's 640 x 480 at 60 Hz: 25.175 MHz nominal, 31.469 kHz lines,
// both syncs negative.
inline constexpr VgaMode kVga640x480 = {"640x480@60", 640, 16, 96, 48, 480, 10, 2, 33, true, true, 31'468.75};

inline constexpr Time kNoEdge = kNever;

// What the pins did during one line, from its HSYNC edge to the next.
struct MonitorLine {
  Time start = 0;              // absolute time of the HSYNC edge that began it
  Time period = 0;             // to the next HSYNC edge (0 while the line runs)
  Time hsync_width = 0;        // the sync pulse
  bool vsync_active = false;   // VSYNC in its sync level at the end of the line
  int window_pulses = 0;       // times the window line went high
  Time window_on = kNoEdge;    // its first rising edge
  Time window_off = kNoEdge;   // its last falling edge
  Time first_pixel = kNoEdge;  // first rising edge of the pixel line
  Time last_pixel = kNoEdge;   // last falling edge of the pixel line
  int first_lit = -1;          // first lit dot of the sampled row, -1 if dark or not visible
};

// One frame, from the line in which VSYNC began to the line before the next.
struct MonitorFrame {
  std::uint64_t number = 0;  // frames completed since power-up, from 1
  std::vector<MonitorLine> lines;
  int vsync_lines = 0;  // lines in which VSYNC was in its sync level at the end
  scanline::Picture picture;
};

// The timing of a frame, measured, in picoseconds and lines (min and max over
// the lines where a value varies).
struct MeasuredTiming {
  int lines = 0;
  Time period_min = 0, period_max = 0;
  Time hsync_min = 0, hsync_max = 0;
  Time window_on_min = 0, window_on_max = 0;  // from the HSYNC edge
  Time window_off_min = 0, window_off_max = 0;
  Time back_porch_min = 0, back_porch_max = 0;    // HSYNC end to window opening
  Time active_min = 0, active_max = 0;            // window open to window closed
  Time front_porch_min = 0, front_porch_max = 0;  // window closed to next HSYNC
  int vsync_lines = 0;
  int window_lines = 0;  // lines with a window pulse
  int first_window_line = -1, last_window_line = -1;
  int v_back_porch = 0;   // lines from the VSYNC end to the first window line
  int v_front_porch = 0;  // lines after the last window line
  // The first lit pixel of the visible lines that have one.
  int lit_lines = 0;
  Time first_pixel_min = 0, first_pixel_max = 0;
  // Where dot 0 of the picture left the pin, worked back from each line's first
  // lit dot (the pixel line shows only lit dots): the start of the pixels.
  int dot0_lines = 0;
  Time dot0_min = 0, dot0_max = 0;
  // Lines lit before their first visible dot: pixels the picture loses.
  int lit_before_visible = 0;
  // Largest spread of the first lit pixel among visible lines whose first
  // lit dot is the same: 0 when every line starts its pixels at the same time.
  Time jitter = 0;
};
MeasuredTiming measure(const MonitorFrame& frame, const VgaMode& mode = kVga640x480);

// Levels of the pixel line for a stretch of time, as a shift register sends
// them: bit i (bits[i / 8] >> i % 8 & 1) from start + i * bit_time, the line
// high where the bit's level (`one` or `zero`) is.
struct PixelRun {
  Time start = 0, bit_time = 1;
  const std::uint8_t* bits = nullptr;
  std::size_t count = 0;
  bool one = true, zero = false;
};

class VgaMonitor {
 public:
  enum class Input : std::uint8_t { HSync, VSync, Pixel, Window };
  enum class Lock : std::uint8_t { NoSignal, Line, Frame };

  explicit VgaMonitor(const VgaMode& mode = kVga640x480);

  // A level change at time `at`. Changes of one input come in time order;
  // those of the pixel line may come ahead of the others (a shift register's
  // frame is known at its first bit) or after them, but before the HSYNC edge
  // after them. Repeated levels are ignored. Before the first change every
  // input is taken as low.
  void change(Input input, bool level, Time at);
  // The pixel line's changes over a run at once (a line's frames), in time
  // order with its other changes.
  void pixels(const PixelRun& run);

  // Called with each frame completed under frame lock.
  void on_frame(std::function<void(const MonitorFrame&)> f) { on_frame_ = std::move(f); }
  // Called at every HSYNC edge with the number in its frame of the line that
  // starts (-1 without frame lock) and the time.
  void on_line(std::function<void(int line, Time at)> f) { on_line_ = std::move(f); }

  Lock lock() const { return lock_; }
  const VgaMode& mode() const { return mode_; }
  std::uint64_t frames() const { return frames_; }
  std::uint64_t lock_losses() const { return lock_losses_; }
  // The most recent complete frame (empty lines before the first).
  const MonitorFrame& last_frame() const { return last_; }
  // Line period the monitor locked to; 0 without lock.
  Time locked_period() const { return lock_ != Lock::NoSignal ? ref_period_ : 0; }
  // The start of the line in progress and its number in the frame (-1 without
  // frame lock).
  Time line_start() const { return line_.start; }
  int line_number() const { return lock_ == Lock::Frame ? static_cast<int>(frame_.lines.size()) : -1; }

  // How many lines of matching period make a lock, and how far (in parts
  // per thousand) a period may stray from the locked one before the lock is
  // lost.
  static constexpr int kLockLines = 8;
  static constexpr int kTolerancePermille = 10;
  // Line rates the monitor accepts around the mode's, in percent.
  static constexpr int kCapturePercent = 5;
  // What a line keeps of its pixels (PixelTrack's pieces, or its bytes of
  // levels, whichever is more): far more than any line a monitor takes
  // carries. A pixel line that goes on changing without HSYNC (an image that
  // never makes one) would otherwise add to its line for ever.
  static constexpr std::size_t kMaxLineTrack = 1 << 16;
  // What the line in progress holds, in those terms.
  std::size_t line_track() const { return pixels_.held(); }

 private:
  void hsync_edge(Time at);
  void vsync_edge(Time at);
  void end_line(Time at);
  void bound_line();
  // Samples the line in progress into picture row `row`; the first lit dot or -1.
  int sample_row(int row);
  void lose_lock();

  VgaMode mode_;
  std::array<bool, 4> level_{};
  MonitorLine line_{};
  bool in_line_ = false;
  PixelTrack pixels_;  // of the line in progress, from its HSYNC edge
  PixelTrack next_;    // what came early for the next line

  Lock lock_ = Lock::NoSignal;
  int matching_ = 0;  // consecutive lines of similar period while acquiring
  Time ref_period_ = 0;
  PixelTrack::Dots dot_middle_{};  // sampling points at the locked rate
  Time dot_step_ = 0;              // between them, where it is the same for every dot
  Time acquire_sum_ = 0;
  MonitorFrame frame_;
  MonitorFrame last_;
  std::uint64_t frames_ = 0, lock_losses_ = 0;
  std::function<void(const MonitorFrame&)> on_frame_;
  std::function<void(int, Time)> on_line_;
};

}  // namespace board
