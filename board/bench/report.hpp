// The report of a run on the virtual board: the video timing the monitor
// measured against its mode, per frame and for the last frame line by line;
// the first-pixel jitter; cycles per interrupt handler, the line interrupt by
// event and line type, with the line-start handler's end count; the
// post-render cost per character; the main loop's share of the processor; the
// stack's high-water mark; the bytes sent, received and lost; the keyboard's
// traffic; what the models do not support; and what a reader should not miss.
//
// A run fills one RunReport (report_run); the command line prints its summary
// from it and writes it as JSON (to_json). Horizontal times are kept as the
// models measure them, in picoseconds; the JSON gives them in counts of the
// terminal's 50 MHz line timer (20 ns), the unit its timing is written in.
// Lines are numbered as the terminal numbers them (VSYNC begins on line 2).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/attached/vga_monitor.hpp"
#include "board/bench/handler_profile.hpp"
#include "board/bench/key_latency.hpp"
#include "board/bench/rig.hpp"

namespace board::bench {

// Timer counts of a time within a line.
double counts(Time t);
// The line rate of the shortest line measured; 0 for none.
double line_rate_hz(const MeasuredTiming& t);

// One frame's timing as the monitor measured it.
struct FrameTiming {
  std::uint64_t number;
  MeasuredTiming timing;
};

// Every frame's timing in one figure each: the least and the greatest of
// each span, the worst jitter, and how many frames they cover.
struct FramesOverAll {
  template <typename T>
  struct Span {
    T lo = 0, hi = 0;
    bool seen = false;  // in some frame (a window, lit pixels, ...)
    void widen(T l, T h) {
      lo = seen ? std::min(lo, l) : l;
      hi = seen ? std::max(hi, h) : h;
      seen = true;
    }
  };
  std::uint64_t frames = 0;
  Span<Time> period, hsync, window_on, window_off, first_pixel, dot0;  // over the frames that have them
  Span<int> lines, window_lines, lit_before_visible;
  Time worst_jitter = 0;

  void add(const MeasuredTiming& t);
};

// What a run records beyond the rig's own state: the timing of the last
// frames one by one and of all of them together, and the keystrokes'
// latency. Its size does not grow with the run's length: an hour of frames
// is 216,000.
class RunRecord {
 public:
  // Frames kept one by one: the last ten seconds' worth.
  static constexpr std::size_t kKeptFrames = 600;

  explicit RunRecord(Rig& rig, std::size_t kept = kKeptFrames);
  // The last frames, oldest first; at most `kept`.
  const std::deque<FrameTiming>& frames() const { return frames_; }
  // Every frame of the run.
  std::uint64_t frame_count() const { return all_.frames; }
  const FramesOverAll& over_all() const { return all_; }
  // The last frame, as the monitor keeps it.
  const MonitorFrame& last_frame() const { return monitor_.last_frame(); }
  bool has_frame() const { return !frames_.empty(); }
  const KeyLatency& key_latency() const { return key_latency_; }

 private:
  const VgaMonitor& monitor_;
  std::size_t kept_;
  std::deque<FrameTiming> frames_;
  FramesOverAll all_;
  KeyLatency key_latency_;
};

// How a run ended. Frames, Seconds, Quiet, CommandExited and Left are ends a
// run is asked for; the others cut it short.
enum class RunEnd : std::uint8_t {
  Frames,       // the frames asked for are complete
  Seconds,      // the time asked for has passed
  Quiet,        // the input taken, the keys typed, the line quiet, then a few frames
  FramesShort,  // the time allowed ran out before the monitor showed the frames asked for
  NeverQuiet,   // the terminal had not fallen quiet in the time allowed
  Stopped,      // the board stopped the run: a fault, a lock-up, a breakpoint, a stop request
  // The command run on the terminal's pseudo-terminal exited, and its output was shown.
  CommandExited,
  // The user left a run that lasts until they do: closed its window, or
  // signalled a pty run that has no command and no length.
  Left,
  // A signal (SIGINT, SIGTERM, SIGHUP) cut the run short.
  Interrupted,
  // The reader of an output the run writes as it goes went away.
  OutputClosed,
};

// "frames", "seconds", "quiet", "frames short", "never quiet", "stopped",
// "command exited", "left", "interrupted", "output closed".
const char* run_end_name(RunEnd end);

struct RunStop {
  RunEnd end = RunEnd::Stopped;
  StopReason reason = StopReason::TimeLimit;  // the board's: other than TimeLimit only when Stopped
  std::string message;                        // what happened, in a sentence (a fault's is longer)

  static RunStop frames(std::uint64_t n);
  static RunStop seconds(double s);
  static RunStop quiet(std::uint64_t frames_after);
  static RunStop frames_short(std::uint64_t shown, std::uint64_t asked);
  // The terminal fell quiet, but the frames that were to follow did not come.
  static RunStop quiet_frames_short(std::uint64_t shown, std::uint64_t wanted);
  static RunStop never_quiet(Time allowed);
  static RunStop stopped(const RunResult& result);
  // `how`: "exited with status 0", "was killed by signal 9 (Killed)".
  static RunStop command_exited(const std::string& command, const std::string& how);
  // `how`: "closing the window", "SIGINT".
  static RunStop left(const std::string& how);
  // `signal`: "SIGINT".
  static RunStop interrupted(const std::string& signal);
  // `output`: the path as the user gave it.
  static RunStop output_closed(const std::string& output);

  // The run did what it was asked to.
  bool as_asked() const {
    return end == RunEnd::Frames || end == RunEnd::Seconds || end == RunEnd::Quiet || end == RunEnd::CommandExited ||
           end == RunEnd::Left;
  }
};

struct RunReport {
  struct Run {
    std::string image;
    Time simulated = 0;
    Cycles cycles = 0;  // the core clock's since power-on
    double wall_seconds = 0;
    RunStop stop;
    double simulated_seconds() const { return to_seconds(simulated); }
    double real_time_factor() const { return wall_seconds > 0 ? simulated_seconds() / wall_seconds : 0.0; }
    // Why the figures that come from the firmware's facts are left out
    // (Rig::figures_off); empty when they are given.
    std::string figures_off;
  } run;

  struct Video {
    VgaMonitor::Lock lock = VgaMonitor::Lock::NoSignal;
    std::uint64_t lock_losses = 0;
    VgaMode mode{};
    Time locked_period = 0;  // of a line, 0 without lock
    // The last frames, oldest first (RunRecord::kKeptFrames at most); what
    // holds for all frames is kept apart (over_all, worst_jitter).
    std::vector<FrameTiming> per_frame;
    std::uint64_t frames = 0;
    Time worst_jitter = 0;
    FramesOverAll over_all;
    // The last frame: its timing, and the first pixel edge of each visible
    // row (kNoEdge for a dark one).
    std::optional<FrameTiming> last;
    std::vector<Time> first_pixel_by_row;
  } video;

  struct Cpu {
    struct Handler {
      std::string name;
      CycleStats stats;
    };
    std::uint32_t clock_hz = 0;
    Cycles counted = 0;
    double main_loop_share = 0, asleep_share = 0;
    std::array<HandlerProfile::LineEvents, kLineTypes> lines{};
    std::vector<Handler> other_handlers;  // by exception number
    double post_render_cycles_per_char = 0;
    std::uint64_t pixel_lines = 0, pixel_lines_not_from_sleep = 0;
    std::uint64_t system_resets = 0;  // asked for by the firmware (AIRCR.SYSRESETREQ)

    const HandlerProfile::LineEvents& line(LineType t) const { return lines[static_cast<std::size_t>(t)]; }
    // The line-start handler's latest end on one kind of line, and the kind
    // of line on which it ends latest.
    double line_start_end(LineType t) const { return line(t).worst_end_count; }
    LineType latest_line_start() const;
    // Every kind of line's line start ends before the pixel-DMA compare.
    bool line_start_within_limit() const;
  } cpu;

  struct Stack {
    std::uint32_t size = 0, high_water = 0;
  } stack;

  // The bytes each way are the devices' bounded records: the first ones
  // (SerialHost::kKeptReceived, Ps2KeyboardModel::kKeptEvents), and the
  // count of all.
  struct Serial {
    std::uint32_t baud = 0;
    std::uint64_t sent = 0;
    std::vector<std::uint8_t> received;
    std::uint64_t received_count = 0;
    std::uint64_t framing_errors = 0;
    Time paced = 0;
    // Known with RxBuf only.
    std::optional<std::uint64_t> stored, lost;
  } serial;

  struct Keyboard {
    std::vector<std::uint8_t> to_host, from_host;
    std::uint64_t to_host_count = 0, from_host_count = 0;
    std::uint8_t leds = 0;
    std::uint64_t inhibited_frames = 0;
    KeyLatency::Stats latency;       // from a key's frame to its first byte on TX
    std::uint64_t actions_left = 0;  // of the key script, not begun when the run ended
  } keyboard;

  // A run kept in step with the wall clock: how far behind it the host fell.
  struct RealTime {
    double worst_lag_seconds = 0;
    std::optional<double> behind_from;  // simulated seconds: first behind by more than the notice
  };
  std::optional<RealTime> realtime;

  // A run with the serial line on a pseudo-terminal, and the command run on it.
  struct Pty {
    std::string slave;
    std::vector<std::string> command;  // none: a program opens the slave itself
    std::string command_ended;         // "exited with status 0", empty while it ran
    bool command_succeeded = false;    // exited with status 0
    bool hung_up = false;              // still running when the run ended, and hung up
    std::uint64_t to_terminal = 0;     // bytes read from the pty and queued for the line
    std::uint64_t from_terminal = 0;   // bytes the terminal sent, written to the pty
    std::uint64_t dropped = 0;         // ... and dropped, the pty's program not reading them
  };
  std::optional<Pty> pty;

  // The board's records (bounded, see board/unsupported.hpp), and the
  // accesses of further kinds that found them full.
  std::vector<UnsupportedAccess> unsupported;
  std::uint64_t unsupported_dropped = 0;
  // What a reader should not miss, in sentences.
  std::vector<std::string> findings;
};

// The line-start work must be over before the pixel-DMA event's compare.
inline constexpr double kLineStartLimit = kPixelDmaCount;

// "frame", "line", "no signal".
const char* lock_name(VgaMonitor::Lock lock);

// The post-render cost: cycles the core spent in the post-render function
// (from the firmware facts) per character it rendered, 72 a visible line; 0
// when the image has no such function or the profile was off.
double post_render_cycles_per_char(const Rig& rig);

// What a reader should not miss about the run, from the report's figures:
// line-start work past the compare, pixels before the window, jitter, late
// sleeps, firmware resets, lost lock, lost bytes, framing errors, a stack
// used to its end. A host that fell behind real time is the host's, not the
// run's: the report's `realtime` says so, and is no finding.
std::vector<std::string> findings(const RunReport& report);

// The report of the run the rig has done (after Rig::finish()).
RunReport report_run(const Rig& rig, const RunRecord& record, RunStop stop, double wall_seconds);

nlohmann::json to_json(const RunReport& report);

}  // namespace board::bench
