// The report of a run on the virtual board, as JSON: the video timing the
// monitor measured against its mode, per frame and for the last frame line by
// line; the first-pixel jitter; cycles per interrupt handler, the line
// interrupt by event and line type, with the line-start handler's end count;
// the post-render cost per character; the main loop's share of the processor;
// the stack's high-water mark; the bytes sent, received and lost; the
// keyboard's traffic; what the models do not support.
//
// Horizontal times are given in counts of the terminal's 50 MHz line timer
// (20 ns), the unit its timing is written in; lines are numbered as the
// terminal numbers them (VSYNC begins on line 2).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "rig.hpp"
#include "vga_monitor.hpp"

namespace board {

// Timer counts of a time within a line.
double counts(Time t);

// What a run records beyond the rig's own state: every frame's timing, and
// the last frame.
class RunRecord {
 public:
  struct Frame {
    std::uint64_t number;
    MeasuredTiming timing;
  };
  explicit RunRecord(Rig& rig);
  const std::vector<Frame>& frames() const { return frames_; }
  const MonitorFrame& last_frame() const { return last_; }
  bool has_frame() const { return !frames_.empty(); }

 private:
  std::vector<Frame> frames_;
  MonitorFrame last_;
};

struct RunInfo {
  std::string image;
  Time simulated = 0;
  double wall_seconds = 0;
  RunResult result;
  std::string ended;  // how a run that was not stopped ended: "5 frames", "0.5 s"
};

// The post-render cost: cycles the core spent in the post-render function
// (from the firmware facts) per character it rendered, 72 a visible line; 0
// when the image has no such function or the profile was off.
double post_render_cycles_per_char(const Rig& rig);

nlohmann::json run_report(const Rig& rig, const RunRecord& record, const RunInfo& info);

}  // namespace board
