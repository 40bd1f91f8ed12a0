// What connects `scanline run` to the world while it runs: pacing by the wall
// clock, the serial line on a pseudo-terminal with a command on it, and the
// serial streams written as they go. The run session calls slice() between
// the slices it runs.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/bench/report.hpp"
#include "board/bench/rig.hpp"
#include "tools/pty.hpp"
#include "tools/realtime.hpp"

namespace scanline {

struct LiveOptions {
  bool realtime = false;             // never ahead of the wall clock
  bool pty = false;                  // the serial line on a pseudo-terminal
  std::vector<std::string> command;  // run on the pty
  bool keep_locale = false;          // the command gets the caller's locale, not LC_ALL=C
  std::string serial_out;            // the terminal's bytes, written as each arrives
  std::string record_input;          // the bytes sent to the terminal (the input file's as queued, cut
                                     // to what was sent at the end; a live source's as each goes)
};

class LiveRun {
 public:
  explicit LiveRun(LiveOptions options);
  // Hangs up a command still running.
  ~LiveRun();
  LiveRun(const LiveRun&) = delete;
  LiveRun& operator=(const LiveRun&) = delete;

  // Before the run, with `queued` (the bytes already queued on the serial
  // host) and `source` (the serial host's live source, if any; the pty's
  // takes its place): opens the outputs and the pty, prints the pty's path,
  // starts the command and connects everything to the rig. False with a
  // message.
  bool start(board::bench::Rig& rig, const std::string& queued, board::SerialHost::Source source, std::string& error);

  // Between two slices of the run.
  void slice();
  // While the board is held (a debugger's halt), the wall time that passes is
  // not owed to real time.
  void hold() {
    if (pacer_) pacer_->hold();
  }
  void resume() {
    if (pacer_) pacer_->resume();
  }
  // How far the run is behind the wall clock, in seconds; below 0 for a run
  // not paced by it.
  double lag() const { return pacer_ ? pacer_->lag() : -1; }

  // A pty run ends by itself: with a command, once the command has exited
  // and what it wrote has been read (the run then settles as any other);
  // without one and without a length, when it is interrupted.
  bool ends_by_itself(std::uint64_t frames, double seconds) const;
  // Runs until then, or `seconds` (0: no limit); `tick` is the run's own
  // slice work, which calls slice().
  board::RunResult run(double seconds, const std::function<bool()>& tick);
  // The command has exited and all it wrote has been read.
  bool command_gone() const;
  // The command has exited; what it wrote may still be on its way.
  bool command_ended() const { return command_ended_.has_value(); }
  board::bench::RunStop command_stop() const;

  // A serial stream whose write failed, and why (errno), as soon as one did
  // (the run ends there) or at its close. Nothing while both are written.
  struct Failed {
    std::string path;
    int error_number;
  };
  std::optional<Failed> failed_stream() const;
  // After finish(): "cannot write 'PATH': why" for a serial stream that could
  // not be written through its close, empty when both were.
  const std::string& write_error() const { return write_error_; }

  // After the run: closes the serial streams, hangs up a command still
  // running and adds what this part knows to the report.
  void finish(board::bench::RunReport& report);

 private:
  void record(std::uint8_t byte);
  void follow_line_settings();
  void close_stream(std::FILE*& f, int& failed_errno, const std::string& path);

  LiveOptions o_;
  board::bench::Rig* rig_ = nullptr;
  std::FILE* serial_out_ = nullptr;
  std::FILE* record_ = nullptr;
  int serial_out_errno_ = 0, record_errno_ = 0;  // each stream's first failed write
  std::string write_error_;
  PseudoTerminal pty_;
  std::unique_ptr<PtyLink> link_;
  std::optional<RealTimePacer> pacer_;
  std::optional<std::string> command_ended_;
  bool command_ok_ = false;
  board::Time exited_at_ = 0;  // the board's time when the command's exit was seen
  double last_read_at_ = 0;    // wall clock: when the line last had bytes to take or to look for
};

}  // namespace scanline
