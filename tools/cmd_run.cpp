// scanline run: boots an image on the virtual board, with the VGA monitor, the
// PS/2 keyboard and the serial host on its pins, and reports what happened.
//
//   scanline run [--elf IMAGE] [--input FILE] [--keys SCRIPT] [--baud 9600|19200|115200]
//                [--frames N | --seconds S] [--png OUT] [--vcd OUT] [--report OUT.json]
//                [--serial-out FILE] [--pace]
//
// Without --frames or --seconds it runs until the input is sent and taken,
// the keys are typed and the terminal is quiet, then a few frames more.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "board_backend.hpp"
#include "cli.hpp"
#include "command.hpp"
#include "key_script.hpp"
#include "output_file.hpp"
#include "png.hpp"
#include "report.hpp"
#include "rig.hpp"
#include "vcd.hpp"

namespace {

constexpr const char* kVerb = "run";
constexpr const char* kSynopsis =
    "run [--elf IMAGE] [--input FILE] [--keys SCRIPT] [--baud 9600|19200|115200] [--frames N | --seconds S] "
    "[--png OUT] [--vcd OUT] [--report OUT.json] [--serial-out FILE] [--pace]";

// Longest run the options may ask for: an hour of the terminal's time.
constexpr double kMaxSeconds = 3600;
// A run that waits for the terminal to fall quiet gives up after this long.
constexpr board::Time kQuietLimit = 120 * board::kSecond;
constexpr const char* kTracedPins[] = {"PA0", "PA1", "PA5", "PA6", "PA7", "PA9", "PA10", "PB1"};

// Quiet: nothing left to send or type, RxBuf empty, the terminal's transmit
// line idle, for longer than a byte takes at 9600 baud.
constexpr board::Time kQuiet = 2 * board::kMillisecond;
// Frames run after the terminal fell quiet: the picture settles (a blink
// toggle falls due within five frames of the last change at the cursor).
constexpr std::uint64_t kFramesAfterQuiet = 6;

struct RunOptions {
  std::string elf;
  std::string input;  // "-": standard input, as a live stream
  std::string keys;
  std::uint32_t baud = 115200;
  std::uint64_t frames = 0;
  double seconds = 0;
  std::string png, vcd, report, serial_out;
  bool pace = false;
};

// --frames and --seconds: above 0 and up to max.
auto positive_number(const char* option, double max, bool whole, double& out) {
  return [=, &out](const std::string& text, std::string& error) {
    const auto n = scanline::cli::parse_number(text, max, whole);
    if (n)
      out = *n;
    else
      error = std::string(option) + " wants " + (whole ? "a whole number" : "a number of seconds") +
              " above 0 and up to " + std::to_string(static_cast<long>(max)) + ", not '" + text + "'";
    return n.has_value();
  };
}

// Time allowed for `n` frames: theirs, and a few seconds for a video that
// starts late.
board::Time frames_limit(std::uint64_t n) { return static_cast<board::Time>(n + 120) * 20 * board::kMillisecond; }

// A file name with exactly one %d and no other %: one picture a frame.
bool numbered_pattern(const std::string& name) {
  const auto at = name.find('%');
  return at != std::string::npos && name.compare(at, 2, "%d") == 0 && name.find('%', at + 1) == std::string::npos;
}

std::string frame_file(const std::string& pattern, std::uint64_t n) {
  const auto at = pattern.find("%d");
  return pattern.substr(0, at) + std::to_string(n) + pattern.substr(at + 2);
}

bool parse_options(const scanline::Args& args, RunOptions& o, std::string& error) {
  double frames = 0;
  const auto needs = [](const char* option) { return std::string(option) + " needs a value"; };
  if (!scanline::cli::Options(kSynopsis)
           .flag("--pace", o.pace)
           .value("--elf", o.elf, needs("--elf"))
           .value("--input", o.input, needs("--input"))
           .value("--keys", o.keys, needs("--keys"))
           .value(
               "--baud",
               [&](const std::string& v, std::string& e) {
                 if (v != "9600" && v != "19200" && v != "115200") {
                   e = "--baud is 9600, 19200 or 115200 (the speeds the strap selects), not '" + v + "'";
                   return false;
                 }
                 o.baud = static_cast<std::uint32_t>(std::stoul(v));
                 return true;
               },
               needs("--baud"))
           .value("--frames", positive_number("--frames", kMaxSeconds * 60, true, frames), needs("--frames"))
           .value("--seconds", positive_number("--seconds", kMaxSeconds, false, o.seconds), needs("--seconds"))
           .value(
               "--png",
               [&](const std::string& v, std::string& e) {
                 if (v.find('%') != std::string::npos && !numbered_pattern(v)) {
                   e = "--png takes a file name, or one with a single %d for every frame's number, not '" + v + "'";
                   return false;
                 }
                 o.png = v;
                 return true;
               },
               needs("--png"))
           .value("--vcd", o.vcd, needs("--vcd"))
           .value("--report", o.report, needs("--report"))
           .value("--serial-out", o.serial_out, needs("--serial-out"))
           .parse(args, error))
    return false;
  o.frames = static_cast<std::uint64_t>(frames);
  if (o.frames && o.seconds > 0) {
    error = "--frames and --seconds both say how long to run; give one";
    return false;
  }
  if (o.elf.empty()) o.elf = scanline::cli::beside_executable("firmware.elf");
  return true;
}

// Standard input as a live stream: what has arrived is sent, the rest later.
// Asked with poll(2), never by making the descriptor non-blocking: its flags
// belong to the open file the calling shell shares, and a run that ended
// any other way than by returning (a signal) would leave them changed.
class StdinStream {
 public:
  int next() {
    if (pos_ == len_) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) return board::SerialHost::kNotYet;
      const ssize_t n = ::read(STDIN_FILENO, buf_, sizeof buf_);
      if (n == 0) return board::SerialHost::kEnd;
      if (n < 0) return errno == EAGAIN || errno == EINTR ? board::SerialHost::kNotYet : board::SerialHost::kEnd;
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    return buf_[pos_++];
  }

 private:
  std::uint8_t buf_[4096];
  std::size_t pos_ = 0, len_ = 0;
};

// The progress line: on a terminal it updates in place a few times a second;
// otherwise a line every ten seconds of a long run.
class Progress {
 public:
  Progress() : tty_(::isatty(2)), start_(Clock::now()), last_(start_) {}
  void update(const board::Rig& rig, std::uint64_t frames) {
    const auto now = Clock::now();
    const double since = std::chrono::duration<double>(now - last_).count();
    if (since < (tty_ ? 0.25 : 10.0)) return;
    last_ = now;
    const double sim = static_cast<double>(rig.board().now()) / static_cast<double>(board::kSecond);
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
  bool tty_;
  Clock::time_point start_, last_;
  bool shown_ = false;
};

std::string hex_bytes(const std::vector<std::uint8_t>& v, std::size_t most) {
  std::string s;
  char b[4];
  for (std::size_t i = 0; i < v.size() && i < most; ++i) {
    std::snprintf(b, sizeof b, "%02X", v[i]);
    s += (i ? " " : "") + std::string(b);
  }
  if (v.size() > most) s += " ...";
  return s;
}

std::string span_text(board::Time lo, board::Time hi) {
  char b[64];
  const double l = board::counts(lo), h = board::counts(hi);
  if (l == h)
    std::snprintf(b, sizeof b, "%g", l);
  else
    std::snprintf(b, sizeof b, "%g-%g", l, h);
  return b;
}

void print_summary(const board::RunReport& r, const std::vector<std::string>& outputs) {
  const board::RunStop& stop = r.run.stop;
  std::printf("scanline run: %s, %.3f s simulated in %.2f s (%.2fx real time), %s\n", r.run.image.c_str(),
              r.run.simulated_seconds(), r.run.wall_seconds, r.run.real_time_factor(),
              stop.as_asked() ? stop.message.c_str()
                              : ("stopped by " + std::string(board::stop_reason_name(stop.reason))).c_str());
  const auto& v = r.video;
  std::printf("video     %s, %s lock, %llu frames", v.mode.name, board::lock_name(v.lock),
              static_cast<unsigned long long>(v.frames));
  if (v.last) {
    const board::MeasuredTiming& f = v.last->timing;
    std::printf(": line %s counts (%.3f kHz), %d lines, HSYNC %s counts, VSYNC %d lines\n",
                span_text(f.period_min, f.period_max).c_str(), board::line_rate_hz(f) / 1000, f.lines,
                span_text(f.hsync_min, f.hsync_max).c_str(), f.vsync_lines);
    if (f.window_lines > 0)
      std::printf("          window %s to %s on %d lines (%d-%d)", span_text(f.window_on_min, f.window_on_max).c_str(),
                  span_text(f.window_off_min, f.window_off_max).c_str(), f.window_lines,
                  board::terminal_line(f.first_window_line), board::terminal_line(f.last_window_line));
    if (f.lit_lines > 0 && f.dot0_lines > 0) std::printf(", dot 0 at %s", span_text(f.dot0_min, f.dot0_max).c_str());
    if (f.lit_lines > 0)
      std::printf(", jitter %g counts (worst of all frames %g)", board::counts(f.jitter),
                  board::counts(v.worst_jitter));
    std::printf("\n");
  } else {
    std::printf("\n");
  }
  const auto& c = r.cpu;
  std::printf(
      "cpu       main loop %.1f %%, asleep %.1f %%; line start ends at count %g (line %d), %g (line %d), limit %g\n",
      100 * c.main_loop_share, 100 * c.asleep_share, c.pre_render_end(), board::terminal::kPreRenderLine,
      c.frame_end_end(), board::terminal::kFrameEndLine, board::kLineStartLimit);
  const auto& vis = c.line(board::LineType::Visible);
  std::printf(
      "          visible line: line start %.0f/%llu cycles, pixel DMA %.0f/%llu (mean/worst); "
      "post-render %.2f cycles a character\n",
      vis.line_start.mean(), static_cast<unsigned long long>(vis.line_start.worst), vis.pixel_dma.mean(),
      static_cast<unsigned long long>(vis.pixel_dma.worst), c.post_render_cycles_per_char);
  std::printf("stack     %u of %u bytes used\n", r.stack.high_water, r.stack.size);
  const auto& s = r.serial;
  std::printf("serial    %u baud: sent %llu bytes, lost %s, received %zu", s.baud,
              static_cast<unsigned long long>(s.sent), s.lost ? std::to_string(*s.lost).c_str() : "unknown (no RxBuf)",
              s.received.size());
  std::printf("%s%s\n", s.received.empty() ? "" : ": ", hex_bytes(s.received, 16).c_str());
  const auto& k = r.keyboard;
  std::printf("keyboard  sent %zu bytes, got %zu%s%s, LEDs 0x%02X\n", k.to_host.size(), k.from_host.size(),
              k.from_host.empty() ? "" : ": ", hex_bytes(k.from_host, 16).c_str(), k.leds);
  if (r.unsupported.empty()) {
    std::printf("models    every access supported\n");
  } else {
    std::printf("models    %zu unsupported access%s:\n", r.unsupported.size(), r.unsupported.size() == 1 ? "" : "es");
    for (const auto& e : r.unsupported)
      std::printf("          %s (%llu times)\n", e.what.c_str(), static_cast<unsigned long long>(e.count));
  }
  for (const auto& f : r.findings) std::printf("check     %s\n", f.c_str());
  if (!stop.as_asked() && !stop.message.empty()) std::printf("stop      %s\n", stop.message.c_str());
  for (const auto& o : outputs) std::printf("wrote     %s\n", o.c_str());
}

int run(const scanline::Args& args) {
  RunOptions o;
  std::string error;
  if (!parse_options(args, o, error)) return scanline::usage_error(kVerb, error);

  const auto loaded = scanline::cli::load_board_image(o.elf, error);
  if (!loaded) return scanline::usage_error(kVerb, error);
  const board::Image& image = *loaded;
  std::string input, keys;
  if (!o.input.empty() && o.input != "-" && !scanline::cli::read_input(o.input, input, error))
    return scanline::usage_error(kVerb, error);
  if (o.input == "-" && !scanline::cli::readable_stdin(error)) return scanline::usage_error(kVerb, error);
  std::vector<sim::KeyAction> actions;
  if (!o.keys.empty()) {
    if (!scanline::cli::read_input(o.keys, keys, error)) return scanline::usage_error(kVerb, error);
    sim::ScriptError e;
    if (!sim::parse_key_script(keys, actions, e))
      return scanline::usage_error(kVerb, o.keys + ":" + std::to_string(e.line) + ": " + e.message);
  }
  const bool every_frame = numbered_pattern(o.png);
  const std::string first_png = every_frame ? frame_file(o.png, 1) : o.png;
  // Every output is found writable before the run, so that a long run does
  // not end in a failure to save it; the waveform, written as the run goes,
  // is opened now.
  const std::string* const outputs_to_check[] = {&first_png, &o.report, &o.serial_out};
  for (const std::string* out : outputs_to_check)
    if (!out->empty() && !scanline::OutputFile::check(*out, error)) return scanline::usage_error(kVerb, error);
  scanline::OutputFile vcd_file;
  if (!o.vcd.empty() && !vcd_file.open(o.vcd, error)) return scanline::usage_error(kVerb, error);

  board::RigOptions ro;
  ro.baud = o.baud;
  ro.pace = o.pace;
  std::unique_ptr<board::Rig> rig;
  try {
    rig = std::make_unique<board::Rig>(image, ro);
  } catch (const std::exception& e) {
    return scanline::usage_error(kVerb, e.what());
  }
  board::RunRecord record(*rig);
  std::string png_error;
  if (every_frame) {
    rig->on_frame([&](const board::MonitorFrame& f) {
      if (png_error.empty()) png::write(frame_file(o.png, f.number), f.picture, 1, &png_error);
    });
  }
  std::unique_ptr<board::VcdWriter> vcd;
  if (!o.vcd.empty()) {
    vcd = std::make_unique<board::VcdWriter>(rig->board().scheduler(), vcd_file.stream());
    for (const char* p : kTracedPins) vcd->trace(rig->chip().pin(p));
    for (const auto& t : rig->facts().traced)  // checked when the rig was built; none for another image
      vcd->trace_variable(t.variable->name, rig->board().bus(), t.address, t.variable->bytes);
    vcd->start();
  }
  StdinStream stdin_stream;
  if (o.input == "-") rig->serial().set_source([&] { return stdin_stream.next(); });
  rig->serial().send(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  for (const auto& a : actions) rig->keyboard().perform(a);

  Progress progress;
  const auto tick = [&] {
    progress.update(*rig, record.frame_count());
    return false;
  };
  board::RunResult result;
  board::RunStop stop;
  if (o.frames) {
    result = rig->run_frames(o.frames, frames_limit(o.frames), tick);
    stop = record.frame_count() >= o.frames ? board::RunStop::frames(o.frames)
                                            : board::RunStop::frames_short(record.frame_count(), o.frames);
  } else if (o.seconds > 0) {
    result = rig->run_until(static_cast<board::Time>(o.seconds * static_cast<double>(board::kSecond)), tick);
    stop = board::RunStop::seconds(o.seconds);
  } else {
    const auto busy = [&] {
      tick();
      return !rig->serial().done_sending() || (rig->has_rx_fifo() && !rig->rx_empty()) || !rig->keyboard().idle() ||
             rig->serial().receiving();
    };
    bool quiet = false;
    result = rig->run_until_quiet(busy, kQuiet, kQuietLimit, &quiet);
    if (result.ok() && !quiet) {
      stop = board::RunStop::never_quiet(kQuietLimit);
    } else if (result.ok()) {
      const std::uint64_t before = record.frame_count();
      result = rig->run_frames(kFramesAfterQuiet, rig->board().now() + frames_limit(kFramesAfterQuiet), tick);
      const std::uint64_t after = record.frame_count() - before;
      stop = after >= kFramesAfterQuiet ? board::RunStop::quiet(kFramesAfterQuiet)
                                        : board::RunStop::quiet_frames_short(after, kFramesAfterQuiet);
    }
  }
  if (!result.ok()) stop = board::RunStop::stopped(result);
  progress.done();
  rig->finish();
  if (vcd) vcd->finish();  // its stream's failures show in the commit below

  std::vector<std::string> outputs;
  const board::RunReport report = board::report_run(*rig, record, stop, progress.wall());
  if (every_frame) {
    if (!png_error.empty()) return scanline::usage_error(kVerb, png_error);
    if (record.has_frame())
      outputs.push_back(frame_file(o.png, 1) + " ... " + frame_file(o.png, record.last_frame().number));
  } else if (!o.png.empty()) {
    if (!record.has_frame()) {
      std::fprintf(stderr, "scanline run: no frame to write to %s: the monitor never locked\n", o.png.c_str());
    } else if (!png::write(o.png, record.last_frame().picture, 1, &error)) {
      return scanline::usage_error(kVerb, error);
    } else {
      outputs.push_back(o.png + " (frame " + std::to_string(record.last_frame().number) + ")");
    }
  }
  if (vcd) {
    if (!vcd_file.commit(error)) return scanline::usage_error(kVerb, error);
    outputs.push_back(o.vcd);
  }
  if (!o.report.empty()) {
    if (!scanline::write_file(o.report, board::to_json(report).dump(2) + "\n", error))
      return scanline::usage_error(kVerb, error);
    outputs.push_back(o.report);
  }
  if (!o.serial_out.empty()) {
    const auto& rx = rig->serial().received();
    if (!scanline::write_file(o.serial_out, std::string_view(reinterpret_cast<const char*>(rx.data()), rx.size()), error))
      return scanline::usage_error(kVerb, error);
    outputs.push_back(o.serial_out);
  }
  print_summary(report, outputs);
  return stop.as_asked() ? 0 : 1;
}

const scanline::Registration reg{{kVerb, kSynopsis, &run}};

}  // namespace
