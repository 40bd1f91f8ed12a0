#include "tools/run_session.hpp"

#include <poll.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <span>

#include "board/bench/firmware_facts.hpp"
#include "common/png.hpp"
#include "common/screen_state.hpp"
#include "tools/cli.hpp"
#include "tools/command.hpp"
#include "tools/run_summary.hpp"

namespace scanline {

namespace {

constexpr const char* kVerb = "run";
// A run that waits for the terminal to fall quiet gives up after this long.
constexpr board::Time kQuietLimit = 120 * board::kSecond;
// Quiet: nothing left to send or type, RxBuf empty, the terminal's transmit
// line idle, for longer than a byte takes at 9600 baud.
constexpr board::Time kQuiet = 2 * board::kMillisecond;
// Frames run after the terminal fell quiet: the picture settles (a blink
// toggle falls due within five frames of the last change at the cursor).
constexpr std::uint64_t kFramesAfterQuiet = 6;

// Time allowed for `n` frames: theirs, and a few seconds for a video that
// starts late.
board::Time frames_limit(std::uint64_t n) { return static_cast<board::Time>(n + 120) * board::bench::kFrameBudget; }

// The standard output is a pipe whose reader went away.
bool stdout_gone() {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR);
}

// The flash holds `image`'s bytes as the file has them.
bool flash_holds(const board::Image& image, board::bench::Rig& rig) {
  return std::equal(image.flash.begin(), image.flash.begin() + image.flash_used, rig.board().bus().flash());
}

}  // namespace

class StdinStream {
 public:
  int next() {
    if (pos_ == len_) {
      if (empty_) return board::SerialHost::kNotYet;
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) {
        empty_ = true;
        return board::SerialHost::kNotYet;
      }
      const ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
      if (n == 0) return board::SerialHost::kEnd;
      if (n < 0) {
        if (errno != EAGAIN && errno != EINTR) return board::SerialHost::kEnd;
        empty_ = true;
        return board::SerialHost::kNotYet;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    return buf_[pos_++];
  }
  void pump() { empty_ = false; }

 private:
  std::uint8_t buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
  bool empty_ = false;  // the last look found nothing: wait for pump()
};

// The progress line: on a terminal it updates in place a few times a second;
// otherwise a line every ten seconds of a long run.
class Progress {
 public:
  // `shown`: false while a display has the terminal.
  explicit Progress(bool shown) : shown_at_all_(shown), tty_(::isatty(2)), start_(Clock::now()), last_(start_) {}
  void update(const board::bench::Rig& rig, std::uint64_t frames) {
    if (!shown_at_all_) return;
    const auto now = Clock::now();
    const double since = std::chrono::duration<double>(now - last_).count();
    if (since < (tty_ ? 0.25 : 10.0)) return;
    last_ = now;
    const double sim = board::to_seconds(rig.board().now());
    std::fprintf(stderr, "%s%.3f s simulated (%.2fx real time), %llu frames, %llu bytes sent%s", tty_ ? "\r" : "", sim,
                 sim / wall(), static_cast<unsigned long long>(frames),
                 static_cast<unsigned long long>(rig.serial().sent()), tty_ ? "   " : "\n");
    shown_ = true;
  }
  void done() {
    if (shown_ && tty_) std::fprintf(stderr, "\n");
  }
  double wall() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_at_all_;
  bool tty_;
  Clock::time_point start_, last_;
  bool shown_ = false;
};

RunSession::RunSession(const RunOptions& options) : o_(options) {}
RunSession::~RunSession() = default;

int RunSession::run() {
  std::string error;
  if (!read_inputs(error) || !outputs_meet(error)) return usage_error(kVerb, error);
  // From here on a signal ends the run, with its summary, rather than the
  // process.
  signals_.emplace();
  if (!open_outputs(error) || !build_bench(error)) return usage_error(kVerb, error);
  progress_ = std::make_unique<Progress>(!display_ || !display_->takes_terminal());
  end_ = choose_end();
  run_to(end_);
  close_display();
  decide_stop(failed_output_ && failed_output_->error_number == EPIPE ? failed_output_->path : "");
  progress_->done();
  rig_->finish();
  if (vcd_) vcd_->finish();  // its stream's failures show in the commit of write_outputs
  if (!write_outputs(error)) {
    // A reader that went away is the run's end, said as such; any other
    // failure is an output the run could not write.
    if (errno != EPIPE) return usage_error(kVerb, error);
    std::fprintf(stderr, "scanline %s: %s\n", kVerb, error.c_str());
  }
  return summarise();
}

// The image loaded, the input and the key script read: all a run reads
// before it starts.
bool RunSession::read_inputs(std::string& error) {
  image_ = cli::load_board_image(o_.elf, error);
  if (!image_) return false;
  if (!o_.input.empty() && o_.input != "-" && !cli::read_input(o_.input, input_, error)) return false;
  if (o_.input == "-" && !cli::readable_stdin(error)) return false;
  if (!o_.keys.empty()) {
    std::string keys;
    if (!cli::read_input(o_.keys, keys, error, cli::kMaxKeyScriptBytes)) return false;
    ScriptError e;
    if (!parse_key_script(keys, actions_, e)) {
      error = printable(o_.keys) + ":" + std::to_string(e.line) + ": " + e.message;
      return false;
    }
  }
  return true;
}

// No output is an input, nor two outputs one file: each would destroy the
// other.
bool RunSession::outputs_meet(std::string& error) {
  every_frame_ = numbered_pattern(o_.png);
  first_png_ = every_frame_ ? frame_file(o_.png, 1) : o_.png;
  inputs_ = {{"--elf", o_.elf}, {"--input", o_.input}, {"--keys", o_.keys}};
  outputs_named_ = {{"--png", first_png_},
                    {"--vcd", o_.vcd},
                    {"--report", o_.report},
                    {"--serial-out", o_.serial_out},
                    {"--record-input", o_.record_input},
                    {"--screen-json", o_.screen_json}};
  return cli::outputs_apart(inputs_, outputs_named_, error);
}

// Every output found writable before the run, so that a long run does not
// end in a failure to save it; the waveform, written as the run goes, is
// opened now, and the serial streams when the run starts.
bool RunSession::open_outputs(std::string& error) {
  for (const std::string* out :
       {static_cast<const std::string*>(&first_png_), &o_.report, &o_.serial_out, &o_.record_input, &o_.screen_json})
    if (!out->empty() && !OutputFile::check(*out, error)) return false;
  return o_.vcd.empty() || vcd_file_.open(o_.vcd, error);
}

// The rig with what watches it (the record, the cursor, the pictures and the
// waveform), the serial line and the keys, GDB and the display.
bool RunSession::build_bench(std::string& error) {
  board::bench::RigOptions ro;
  ro.baud = o_.baud;
  ro.pace = o_.pace;
  ro.stop_on_fault = o_.stop_on_fault;
  ro.profile = !o_.report.empty() || o_.verbose;  // only the report's figures read the instruction profile
  ro.spi_dma_per_byte = o_.per_byte_pixels;
  ro.boot0 = o_.boot0;
  if (!(rig_ = board::bench::make_rig(*image_, ro, error))) return false;
  if (o_.boot0) {
    std::fprintf(stderr, "scanline run: BOOT0 high: the chip's bootloader answers on the serial line\n");
    std::fflush(stderr);
  }
  rig_->board().set_source_lines(board::SourceLines::read(o_.elf));
  record_ = std::make_unique<board::bench::RunRecord>(*rig_);
  // Any image runs; only the terminal's has a cursor to watch for.
  if (std::string ignored; board::bench::terminal_image(*image_, ignored))
    cursor_ = std::make_unique<board::bench::CursorWatch>(*rig_);
  if (every_frame_) {
    // Each frame's name is only known as it comes: each is checked against
    // the inputs and the other outputs then.
    rig_->on_frame([this](const board::MonitorFrame& f) {
      std::string& name = outputs_named_.front().path;
      name = frame_file(o_.png, f.number);
      if (png_error_.empty() && cli::outputs_apart(inputs_, outputs_named_, png_error_))
        png::write(name, f.picture, 1, &png_error_);
    });
  }
  if (!o_.vcd.empty()) trace_pins();
  return connect_serial(error) && attach_gdb(error) && open_display(error);
}

void RunSession::trace_pins() {
  vcd_ = std::make_unique<board::VcdWriter>(rig_->board().scheduler(), vcd_file_.stream());
  for (const char* p : board::bench::traced_pins()) vcd_->trace(rig_->chip().pin(p));
  for (const auto& t : rig_->facts().traced)  // checked when the rig was built; none for another image
    vcd_->trace_variable(t.variable->name, rig_->board().bus(), t.address, t.variable->bytes);
  vcd_->start();
}

// The input queued (or standard input as its live source), the live run's
// parts started, the keys queued on the keyboard.
bool RunSession::connect_serial(std::string& error) {
  stdin_stream_ = std::make_unique<StdinStream>();
  board::SerialHost::Source source;
  if (o_.input == "-") source = [this] { return stdin_stream_->next(); };
  rig_->serial().send(std::span(reinterpret_cast<const std::uint8_t*>(input_.data()), input_.size()));
  live_ = std::make_unique<LiveRun>(
      LiveOptions{o_.realtime, o_.pty, o_.command, o_.keep_locale, o_.serial_out, o_.record_input});
  if (!live_->start(*rig_, input_, std::move(source), error)) return false;
  for (const auto& a : actions_) rig_->keyboard().perform(a);
  return true;
}

bool RunSession::attach_gdb(std::string& error) {
  if (!o_.gdb_port) return true;
  try {
    gdb_ = std::make_unique<board::GdbStub>(rig_->board(), board::GdbOptions{"127.0.0.1", *o_.gdb_port});
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  std::fprintf(stderr, "scanline run: GDB server on 127.0.0.1:%u (target extended-remote :%u)%s\n", gdb_->port(),
               gdb_->port(), o_.gdb_wait ? ", halted at the reset vector until GDB continues" : "");
  std::fflush(stderr);
  // The stub holds the board between slices while GDB has it halted: that
  // wall time is no lag.
  rig_->on_slice([this](const board::RunResult& r) {
    live_->hold();
    const board::RunResult after = gdb_->after_slice(r);
    live_->resume();
    return after;
  });
  gdb_->on_flash_loaded([this] { flash_loaded("GDB loaded"); });
  return true;
}

// The display, opened after the pty's path and the GDB server's port are out
// (a display in this terminal would hide them); then, where asked, the board
// held for GDB, with the display answering meanwhile.
bool RunSession::open_display(std::string& error) {
  if (o_.display != DisplayKind::None &&
      !(display_ = scanline::open_display(o_.display, *rig_, o_.display_options, error)))
    return false;
  // While the stub holds the board (waiting for GDB, halted by it, or
  // blocked on a client that does not read), a signal still ends the run,
  // and a display still answers: redrawn, to be left, its keys queued.
  if (gdb_)
    gdb_->on_idle([this] {
      if (display_)
        display_left_ =
            display_->slice(gdb_->attached() ? "halted by GDB" : "waiting for GDB", live_->lag()) || display_left_;
      return display_left_ || signals_->caught() != 0;
    });
  if (gdb_ && o_.gdb_wait) {
    live_->hold();
    gdb_->wait_for_client();
    live_->resume();
  }
  return true;
}

// The user's terminal back before anything is printed; what the display
// cost and how it was left, kept for the summary.
void RunSession::close_display() {
  if (!display_) return;
  left_by_ = display_->left_by();
  const DisplayThreadCost& c = display_->cost();
  display_cost_ = DisplayCost{display_->name(), c.frames, c.drawn, c.seconds};
  display_.reset();
}

// GDB's `load` or the ROM's bootloader programmed the flash: the figures
// follow the image when the file --elf names (read again: it may have been
// rebuilt since) holds what was loaded, and are off otherwise, with a line
// that says so.
void RunSession::flash_loaded(const char* who) {
  std::string error;
  std::optional<board::Image> image = cli::load_board_image(o_.elf, error);
  if (image && !flash_holds(*image, *rig_)) error = "it is not " + o_.elf + "'s";
  if (error.empty()) {
    try {
      rig_->image_loaded(&*image);
    } catch (const std::invalid_argument& e) {
      error = e.what();
    }
  }
  if (!error.empty())
    rig_->image_loaded(nullptr, std::string(who) + " an image whose facts are not known (" + error + ")");
  rig_->board().set_source_lines(error.empty() ? board::SourceLines::read(o_.elf) : nullptr);
  cursor_.reset();
  if (rig_->facts().terminal) cursor_ = std::make_unique<board::bench::CursorWatch>(*rig_);
  if (error.empty())
    std::fprintf(stderr, "scanline run: %s %s; the figures follow it\n", who, o_.elf.c_str());
  else
    std::fprintf(stderr, "scanline run: %s: the line-start, post-render and loss figures are off\n",
                 rig_->figures_off().c_str());
  std::fflush(stderr);
}

// The ROM's bootloader started an image (Go): one that is not what the run
// began with is taken as GDB's load is.
void RunSession::bootloader_started() {
  const board::SystemMemory* rom = rig_->chip().system_memory();
  const std::uint64_t starts = rom ? rom->starts() : 0;
  if (starts == bootloader_starts_) return;
  bootloader_starts_ = starts;
  if (!rig_->figures_off().empty() || !flash_holds(rig_->image(), *rig_)) flash_loaded("the bootloader wrote");
}

RunSession::End RunSession::choose_end() const {
  if (live_->ends_by_itself(o_.frames, o_.seconds)) return End::ByItself;
  if (display_ && !o_.frames && o_.seconds <= 0) return End::Display;
  if (o_.frames) return End::Frames;
  if (o_.seconds > 0) return End::Seconds;
  return End::Quiet;
}

void RunSession::run_to(End end) {
  using board::bench::RunStop;
  const auto tick = [this] { return this->tick(); };
  switch (end) {
    case End::ByItself:
      result_ = live_->run(o_.seconds, tick);
      stop_ = RunStop::seconds(o_.seconds);
      if (result_.ok() && live_->command_gone()) {
        result_ = settle(stop_);
        if (stop_.end == board::bench::RunEnd::Quiet) stop_ = live_->command_stop();
      }
      break;
    case End::Display:
      result_ = rig_->run_until(board::kNever, tick);
      break;
    case End::Frames:
      result_ = rig_->run_frames(o_.frames, frames_limit(o_.frames), tick);
      stop_ = record_->frame_count() >= o_.frames ? RunStop::frames(o_.frames)
                                                  : RunStop::frames_short(record_->frame_count(), o_.frames);
      break;
    case End::Seconds:
      result_ = rig_->run_until(static_cast<board::Time>(o_.seconds * static_cast<double>(board::kSecond)), tick);
      stop_ = RunStop::seconds(o_.seconds);
      break;
    case End::Quiet:
      result_ = settle(stop_);
      break;
  }
}

// The work between two slices of the run (a millisecond of the board's time,
// or less where it stopped); true when the run is to end now.
bool RunSession::tick() {
  progress_->update(*rig_, record_->frame_count());
  bootloader_started();
  stdin_stream_->pump();
  live_->slice();
  if (display_)
    display_left_ = display_->slice(live_->command_ended()     ? o_.command[0] + " exited"
                                    : gdb_ && gdb_->attached() ? "running, GDB attached"
                                                               : "running",
                                    live_->lag()) ||
                    display_left_;
  // An output that can no longer be written ends the run at once: its
  // reader went away, or its disk is full.
  if (!failed_output_) failed_output_ = live_->failed_stream();
  if (!failed_output_ && vcd_file_.error_number()) failed_output_ = LiveRun::Failed{o_.vcd, vcd_file_.error_number()};
  return signals_->caught() != 0 || display_left_ || failed_output_;
}

// How the run ended, told by the first of these that holds: the board
// stopped it (a fault, GDB's kill); a signal that cut it short; the reader
// of `closed_output` went away (empty: none did); the user's own end (the
// signal that is the only end of a pty run with nothing else to end it,
// leaving the display); else the end run_to() reached. Told again, the same
// way, where the writing of the outputs finds a reader gone.
void RunSession::decide_stop(const std::string& closed_output) {
  using board::bench::RunStop;
  const bool only_by_signal = end_ == End::ByItself && o_.command.empty() && o_.display == DisplayKind::None;
  const int signo = signals_->caught();
  if (!result_.ok()) {
    stop_ = RunStop::stopped(result_);
  } else if (signo && !only_by_signal) {
    stop_ = RunStop::interrupted(signal_name(signo));
    cut_short_by_ = signo;
  } else if (!closed_output.empty()) {
    stop_ = RunStop::output_closed(printable(closed_output));
  } else if (signo) {
    stop_ = RunStop::left(signal_name(signo));
  } else if (display_left_) {
    stop_ = RunStop::left(left_by_);
  }
}

// Until the input is taken, the keys typed and the line quiet, then a few
// frames for the picture to settle, and on to one that shows the cursor.
board::RunResult RunSession::settle(board::bench::RunStop& settled) {
  using board::bench::RunStop;
  bool ending = false;
  const auto tick = [this] { return this->tick(); };
  const auto busy = [&] {
    ending = tick() || ending;
    return !ending && ((gdb_ && gdb_->attached()) || rig_->busy());
  };
  bool quiet = false;
  board::RunResult r = rig_->run_until_quiet(busy, kQuiet, rig_->board().now() + kQuietLimit, &quiet);
  if (!r.ok()) return r;
  if (!quiet) {
    settled = RunStop::never_quiet(kQuietLimit);
    return r;
  }
  const std::uint64_t before = record_->frame_count();
  r = rig_->run_frames(kFramesAfterQuiet, rig_->board().now() + frames_limit(kFramesAfterQuiet), tick);
  const std::uint64_t shown = record_->frame_count() - before;
  std::uint64_t after = kFramesAfterQuiet;
  // The picture the run leaves shows the cursor, as `scanline screen`'s does.
  if (r.ok() && shown >= kFramesAfterQuiet && cursor_ && !cursor_->shown_in(record_->last_frame()))
    after += board::bench::run_to_cursor(*rig_, *cursor_, tick, r);
  settled = shown >= kFramesAfterQuiet ? RunStop::quiet(after) : RunStop::quiet_frames_short(shown, kFramesAfterQuiet);
  return r;
}

// Every output, each whatever became of the others, the report last, so
// that it tells how the run ended where an output's reader went away at the
// end. The first failure is the error, with errno its number; where it is a
// closed pipe it is the run's end, unless one told before it holds.
bool RunSession::write_outputs(std::string& error) {
  report_ = board::bench::report_run(*rig_, *record_, stop_, progress_->wall());
  live_->finish(*report_);
  int failed_errno = 0;
  const auto failed = [&](const std::string& path, const std::string& why, int why_errno) {
    if (!error.empty()) return;
    error = why;
    writing_ = path;
    failed_errno = why_errno;
  };
  const auto attempt = [&](const std::string& path, const std::function<bool(std::string&)>& write) {
    std::string why;
    const bool ok = write(why);
    if (!ok) failed(path, why, errno);
    return ok;
  };
  const std::optional<LiveRun::Failed> broken = live_->failed_stream();
  if (broken) failed(broken->path, live_->write_error(), broken->error_number);
  attempt(o_.png, [this](std::string& e) { return write_picture(e); });
  if (vcd_ && attempt(o_.vcd, [this](std::string& e) { return vcd_file_.commit(e); })) outputs_.push_back(o_.vcd);
  attempt(o_.screen_json, [this](std::string& e) { return write_screen_json(e); });
  if (failed_errno == EPIPE) {
    decide_stop(writing_);
    report_->run.stop = stop_;
  }
  if (!o_.report.empty() && attempt(o_.report, [this](std::string& e) {
        return write_file(o_.report, board::bench::to_json(*report_).dump(2) + "\n", e);
      }))
    outputs_.push_back(o_.report);
  // Written as the bytes went, but for one that failed.
  for (const std::string* streamed : {&o_.serial_out, &o_.record_input})
    if (!streamed->empty() && !(broken && broken->path == *streamed)) outputs_.push_back(*streamed);
  errno = failed_errno;
  return error.empty();
}

// The pictures are the summary's to name, with the frame and why that one.
bool RunSession::write_picture(std::string& error) {
  if (every_frame_) {
    error = png_error_;
    return png_error_.empty();
  }
  if (o_.png.empty() || !record_->has_frame()) return true;  // none is a check of the summary's
  return png::write(o_.png, record_->last_frame().picture, 1, &error);
}

bool RunSession::write_screen_json(std::string& error) {
  if (o_.screen_json.empty()) return true;
  ScreenState screen;
  if (!board::bench::read_screen(*rig_, screen, error) || !write_file(o_.screen_json, screen_json(screen), error))
    return false;
  outputs_.push_back(o_.screen_json);
  return true;
}

int RunSession::summarise() const {
  RunSummary summary;
  summary.image = o_.elf;
  summary.input = !o_.input.empty();
  summary.keys = !o_.keys.empty();
  summary.key_actions = actions_.size();
  summary.picture.path = o_.png;
  if (record_->has_frame()) {
    using C = RunPicture::Cursor;
    summary.picture.frame = record_->last_frame().number;
    // Blank: no character on the terminal's screen (the cursor may show),
    // or no lit dot from another image.
    ScreenState screen;
    std::string ignored;
    summary.picture.blank =
        cursor_ && board::bench::read_screen(*rig_, screen, ignored)
            ? std::all_of(screen.cells.begin(), screen.cells.end(), [](std::uint8_t c) { return c == ' '; })
            : record_->last_frame().picture.blank();
    summary.picture.cursor = !cursor_                                   ? C::NotKnown
                             : cursor_->shown_in(record_->last_frame()) ? C::Shown
                             : board::bench::cursor_enabled(*rig_)      ? C::Blinking
                                                                        : C::Hidden;
  }
  summary.outputs = outputs_;
  summary.verbose = o_.verbose;
  summary.display = display_cost_;
  // Where the standard output is what went away, the summary goes to the
  // standard error instead; what waits for the standard output is dropped,
  // its failure said already.
  const bool gone = stdout_gone();
  if (gone) {
    ::__fpurge(stdout);
    std::clearerr(stdout);
  }
  std::fputs(format_run_summary(*report_, summary).c_str(), gone ? stderr : stdout);
  return run_checks(*report_, summary).empty() ? 0 : 1;
}

}  // namespace scanline
