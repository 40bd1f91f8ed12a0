#include "tools/run_summary.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "board/bench/firmware_facts.hpp"
#include "board/format.hpp"
#include "common/output_file.hpp"
#include "tools/realtime.hpp"

namespace scanline {

namespace {

using board::format_text;
using board::bench::RunReport;

constexpr std::size_t kLabel = 10;  // "serial    "

// Monitors go by the line and frame rates; these ranges are the common ones
// of multisync monitors' data sheets (some begin at 31.5 kHz or 50 Hz).
constexpr const char* kMonitorRanges = "monitors commonly take 30-80 kHz, 56-75 Hz";

std::string hex_bytes(const std::vector<std::uint8_t>& v, std::size_t most) {
  std::string s;
  for (std::size_t i = 0; i < v.size() && i < most; ++i) s += format_text(i ? " %02X" : "%02X", v[i]);
  if (v.size() > most) s += " ...";
  return s;
}

std::string span_text(board::Time lo, board::Time hi) {
  const double l = board::bench::counts(lo), h = board::bench::counts(hi);
  return l == h ? format_text("%g", l) : format_text("%g-%g", l, h);
}

// A path as the user would type it from here: relative below the current
// folder, as given otherwise; printable either way.
std::string shown_path(const std::string& path) {
  char cwd[4096];
  if (!::getcwd(cwd, sizeof cwd)) return printable(path);
  const std::string dir = std::string(cwd) + "/";
  return printable(path.compare(0, dir.size(), dir) == 0 ? path.substr(dir.size()) : path);
}

// Lines of at most kSummaryColumns: a label, then text wrapped at spaces
// under a hanging indent (a word longer than a line stays whole).
class Lines {
 public:
  void add(const std::string& label, const std::string& text) {
    std::string line = label + std::string(kLabel - label.size(), ' ');
    std::size_t used = kLabel;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t end = text.find(' ', at);
      const std::string word = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      if (used > kLabel && used + 1 + word.size() > kSummaryColumns) {
        out_ += line + "\n";
        line = std::string(kLabel, ' ');
        used = kLabel;
      }
      if (used > kLabel) {
        line += ' ';
        ++used;
      }
      line += word;
      used += word.size();
    }
    out_ += line + "\n";
  }
  // A text of several lines (a fault with its last instructions), each one
  // wrapped.
  void add_block(const std::string& label, const std::string& text) {
    std::size_t at = 0;
    bool first = true;
    while (at <= text.size()) {
      const std::size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (!line.empty() || first) add(first ? label : "", line);
      first = false;
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

bool picture_stable(const RunReport::Video& v) {
  return v.lock == board::VgaMonitor::Lock::Frame && v.lock_losses == 0 && v.worst_jitter == 0;
}

void video_lines(Lines& out, const RunReport& r, bool verbose) {
  const RunReport::Video& v = r.video;
  if (!v.last) {
    out.add("video", v.lock == board::VgaMonitor::Lock::Line
                         ? "line sync only: no VSYNC the monitor could lock a frame to"
                         : "no signal: no sync the monitor could lock to");
    return;
  }
  const board::MeasuredTiming& f = v.last->timing;
  const double line_hz = board::bench::line_rate_hz(f);
  const double frame_hz = f.lines > 0 ? line_hz / f.lines : 0.0;
  std::string stable = picture_stable(v)    ? "picture stable"
                       : v.worst_jitter > 0 ? "picture jitters"
                                            : "picture unsteady";
  out.add("video", format_text("%dx%d at %.2f Hz (%.2f kHz lines), %s lock, %s over %llu frames", v.mode.h_visible,
                               v.mode.v_visible, frame_hz, line_hz / 1000, board::bench::lock_name(v.lock),
                               stable.c_str(), static_cast<unsigned long long>(v.frames)));
  // The dot clock against the mode's: monitors recover it from the line rate.
  const double dots_hz = line_hz * v.mode.h_total();
  const double mode_dots_hz = v.mode.line_rate_hz * v.mode.h_total();
  const double off = 100 * (dots_hz - mode_dots_hz) / mode_dots_hz;
  out.add("", format_text("%.2f MHz dots, %.1f %% %s VESA's %.3f MHz; %s", dots_hz / 1e6, off < 0 ? -off : off,
                          off < 0 ? "below" : "above", mode_dots_hz / 1e6, kMonitorRanges));
  const RunReport::Cpu& c = r.cpu;
  if (c.counted > 0) {
    std::string ends;
    for (int t = 0; t < board::bench::kLineTypes; ++t) {
      const auto type = static_cast<board::bench::LineType>(t);
      ends +=
          format_text("%s%g (%s)", t ? ", " : "", c.line_start_end(type), board::bench::line_type_text(type).c_str());
    }
    // The DMA takes a pixel byte every 16 cycles: the post-render must beat it.
    const std::string render =
        c.post_render_cycles_per_char > 0
            ? format_text("; post-render %.2f cycles a character, limit 16", c.post_render_cycles_per_char)
            : "";
    out.add("timing", format_text("line start over by count %s, limit %g%s; jitter %g, limit 0", ends.c_str(),
                                  board::bench::kLineStartLimit, render.c_str(), board::bench::counts(v.worst_jitter)));
  }
  if (!verbose) return;
  out.add("", format_text("last frame: line %s counts, %d lines, HSYNC %s counts, VSYNC %d lines",
                          span_text(f.period_min, f.period_max).c_str(), f.lines,
                          span_text(f.hsync_min, f.hsync_max).c_str(), f.vsync_lines));
  if (f.window_lines > 0)
    out.add("", format_text(
                    "window %s to %s on %d lines (%d-%d)%s", span_text(f.window_on_min, f.window_on_max).c_str(),
                    span_text(f.window_off_min, f.window_off_max).c_str(), f.window_lines,
                    board::bench::terminal_line(f.first_window_line), board::bench::terminal_line(f.last_window_line),
                    f.lit_lines > 0 && f.dot0_lines > 0 ? (", dot 0 at " + span_text(f.dot0_min, f.dot0_max)).c_str()
                                                        : ""));
  if (c.counted > 0) {
    const auto& vis = c.line(board::bench::LineType::Visible);
    out.add("", format_text("visible line: line start %.0f/%llu cycles, pixel DMA %.0f/%llu (mean/worst), "
                            "post-render %.2f cycles a character",
                            vis.line_start.mean(), static_cast<unsigned long long>(vis.line_start.worst),
                            vis.pixel_dma.mean(), static_cast<unsigned long long>(vis.pixel_dma.worst),
                            c.post_render_cycles_per_char));
    out.add("", format_text("%llu of %llu lines with pixels began asleep, as they must",
                            static_cast<unsigned long long>(c.pixel_lines - c.pixel_lines_not_from_sleep),
                            static_cast<unsigned long long>(c.pixel_lines)));
  }
}

void serial_lines(Lines& out, const RunReport& r, bool verbose) {
  const RunReport::Serial& s = r.serial;
  std::string text = format_text("%u baud: %llu bytes in, ", s.baud, static_cast<unsigned long long>(s.sent));
  text += s.lost ? format_text("%llu lost", static_cast<unsigned long long>(*s.lost))
                 : format_text("lost not known (the image has no %s)", board::bench::kRxFifoSymbol);
  text += format_text(", %llu out", static_cast<unsigned long long>(s.received_count));
  if (s.framing_errors) text += format_text(", %llu framing errors", static_cast<unsigned long long>(s.framing_errors));
  out.add("serial", text);
  if (verbose && !s.received.empty()) out.add("", "out: " + hex_bytes(s.received, 24));
  if (verbose && s.paced > 0)
    out.add("", format_text("the host held back %.3f s, never sending into a full %s", board::to_seconds(s.paced),
                            board::bench::kRxFifoSymbol));
}

// A live run: how closely it kept to the wall clock, and the pty with the
// command on it.
void live_lines(Lines& out, const RunReport& r) {
  if (r.realtime) {
    std::string text = format_text("paced by the wall clock; the host was behind it by %.1f ms at most",
                                   1000 * r.realtime->worst_lag_seconds);
    // The host's speed, not the run's: said here, and no check.
    if (r.realtime->behind_from)
      text += format_text(", by more than %.0f ms from %.3f s on", 1000 * RealTimePacer::kBehindNotice,
                          *r.realtime->behind_from);
    out.add("realtime", text);
  }
  if (r.pty) {
    std::string command;
    for (const auto& word : r.pty->command) command += (command.empty() ? "" : " ") + printable(word);
    std::string text = r.pty->slave + ": " + (command.empty() ? "no command" : command);
    if (!r.pty->command_ended.empty()) text += " " + r.pty->command_ended;
    text +=
        format_text("; %llu bytes to the terminal, %llu from it", static_cast<unsigned long long>(r.pty->to_terminal),
                    static_cast<unsigned long long>(r.pty->from_terminal));
    if (r.pty->dropped)
      text += format_text(" (%llu more dropped: nothing read them)", static_cast<unsigned long long>(r.pty->dropped));
    out.add("pty", text);
  }
}

void keyboard_lines(Lines& out, const RunReport& r, bool verbose) {
  const RunReport::Keyboard& k = r.keyboard;
  const bool self_test = !k.to_host.empty() && k.to_host[0] == 0xAA;
  const std::uint64_t typed = k.to_host_count - (self_test ? 1 : 0);
  std::string text;
  if (typed == 0) {
    text = self_test ? "self-test passed, no keys typed" : "no keys typed";
  } else if (k.latency.count == 0) {
    text = format_text("%llu bytes from the keys, none of which sent anything to the host",
                       static_cast<unsigned long long>(typed));
  } else {
    const auto us = [](board::Time t) { return static_cast<double>(t) / static_cast<double>(board::kMicrosecond); };
    text = format_text("%llu key%s sent to the host, %.0f us from key to line (worst %.0f us)",
                       static_cast<unsigned long long>(k.latency.count), k.latency.count == 1 ? "" : "s",
                       us(k.latency.mean), us(k.latency.worst));
  }
  if (k.leds) {
    std::string leds;
    for (const auto& [bit, name] : {std::pair{4, "Caps Lock"}, std::pair{2, "Num Lock"}, std::pair{1, "Scroll Lock"}})
      if (k.leds & bit) leds += (leds.empty() ? "" : ", ") + std::string(name);
    text += "; LEDs on: " + leds;
  }
  out.add("keyboard", text);
  if (verbose)
    out.add("", format_text("%llu bytes from the keyboard, %llu to it%s%s; %llu frames held off by the terminal",
                            static_cast<unsigned long long>(k.to_host_count),
                            static_cast<unsigned long long>(k.from_host_count), k.from_host.empty() ? "" : ": ",
                            hex_bytes(k.from_host, 12).c_str(), static_cast<unsigned long long>(k.inhibited_frames)));
}

void picture_line(Lines& out, const RunReport& r, const RunSummary& s) {
  const RunPicture& p = s.picture;
  if (p.path.empty()) return;
  if (p.frame == 0) {
    out.add("picture", "none: the monitor never locked to a frame");
    return;
  }
  using C = RunPicture::Cursor;
  const bool every = numbered_pattern(p.path);
  const std::string shown = shown_path(p.path);
  std::string text = every ? frame_file(shown, 1) + " ... " + frame_file(shown, p.frame) + ", every frame"
                           : shown + ": frame " + std::to_string(p.frame);
  if (!every) {
    text += p.cursor == C::Shown      ? ", the cursor shown"
            : p.cursor == C::Blinking ? ", the cursor in the off phase of its blink"
            : p.cursor == C::Hidden   ? ", the cursor switched off by the host"
                                      : "";
  }
  out.add("picture", text);
  // Said only where it is so: keys typed, nothing sent, no program on a pty
  // to answer them, and nothing on the screen.
  if (s.keys && !s.input && !r.pty && p.blank)
    out.add("", "no input: the terminal does not echo keys, so the screen stays blank");
}

// The first few kinds of access the chip's models do not support, and how
// many more there were (the report lists the kinds the board kept).
void unsupported_checks(const RunReport& r, std::vector<std::string>& c) {
  constexpr std::size_t kShown = 3;
  const std::size_t shown = std::min(r.unsupported.size(), kShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const board::UnsupportedAccess& u = r.unsupported[i];
    c.push_back("the chip's models do not support " + board::describe(u) + " (" + std::to_string(u.count) + " times)");
  }
  const std::size_t more = r.unsupported.size() - shown;
  if (!more && !r.unsupported_dropped) return;
  std::string line = "and " + std::to_string(more) + " more kinds of unsupported access";
  if (r.unsupported_dropped)
    line += ", and " + std::to_string(r.unsupported_dropped) + " accesses of kinds not recorded";
  c.push_back(line);
}

// The figure the drawing is judged by: what a frame it drew cost the
// simulation thread, whose margin on a flood it eats into.
void display_line(Lines& out, const DisplayCost& d) {
  const double per_drawn = d.drawn ? 1000 * d.seconds / static_cast<double>(d.drawn) : 0;
  const double per_frame = d.frames ? 1000 * d.seconds / static_cast<double>(d.frames) : 0;
  out.add("display", format_text("%s: %.3f ms of the simulation thread a frame drawn (%llu of %llu frames drawn; "
                                 "%.3f ms a frame)",
                                 d.name.c_str(), per_drawn, static_cast<unsigned long long>(d.drawn),
                                 static_cast<unsigned long long>(d.frames), per_frame));
}

// The command on the pty, where it is a check: it failed, or it was still
// running when a limit ended the run (leaving the display, or the signal
// that ends a pty run, is the user's own end and hangs it up as a terminal
// does).
void command_checks(const RunReport& r, std::vector<std::string>& c) {
  if (!r.pty || r.pty->command.empty() || r.pty->command_succeeded) return;
  if (r.pty->hung_up && r.run.stop.end == board::bench::RunEnd::Left) return;
  c.push_back(printable(r.pty->command[0]) + " " + r.pty->command_ended);
}

}  // namespace

std::vector<std::string> run_checks(const RunReport& r, const RunSummary& s) {
  std::vector<std::string> c = r.findings;
  unsupported_checks(r, c);
  if (!r.run.stop.as_asked()) {
    const std::string& m = r.run.stop.message;
    c.push_back("the run stopped: " + m.substr(0, m.find('\n')));
  }
  command_checks(r, c);
  if (s.keys && r.keyboard.actions_left > 0)
    c.push_back(format_text("the run ended before the key script did: %llu of its %zu actions not begun",
                            static_cast<unsigned long long>(r.keyboard.actions_left), s.key_actions));
  if (!s.picture.path.empty() && s.picture.frame == 0)
    c.push_back("no picture for " + shown_path(s.picture.path) + ": the monitor never locked to a frame");
  return c;
}

bool numbered_pattern(const std::string& name) {
  const auto at = name.find('%');
  return at != std::string::npos && name.compare(at, 2, "%d") == 0 && name.find('%', at + 1) == std::string::npos;
}

std::string frame_file(const std::string& pattern, std::uint64_t n) {
  const auto at = pattern.find("%d");
  return pattern.substr(0, at) + std::to_string(n) + pattern.substr(at + 2);
}

std::string format_run_summary(const RunReport& r, const RunSummary& s) {
  Lines out;
  out.add("run", shown_path(s.image));
  out.add("", format_text("%.3f s simulated in %.2f s (%.2fx real time)", r.run.simulated_seconds(), r.run.wall_seconds,
                          r.run.real_time_factor()));
  out.add_block(r.run.stop.as_asked() ? "ended" : "stopped", r.run.stop.message);
  video_lines(out, r, s.verbose);
  const std::string stack = format_text("stack %u of %u bytes", r.stack.high_water, r.stack.size);
  out.add("cpu", r.cpu.counted > 0 ? format_text("main loop %.1f %% of the processor, asleep %.1f %%; ",
                                                 100 * r.cpu.main_loop_share, 100 * r.cpu.asleep_share) +
                                         stack
                                   : stack + " (no frame lock, so no profile)");
  serial_lines(out, r, s.verbose);
  live_lines(out, r);
  keyboard_lines(out, r, s.verbose);
  if (s.verbose && r.unsupported.empty()) out.add("models", "every access supported");
  if (s.verbose && s.display) display_line(out, *s.display);
  picture_line(out, r, s);
  for (const auto& o : s.outputs) out.add("wrote", shown_path(o));
  // One verdict line: a single check in it where it fits, else the checks
  // above it.
  const std::vector<std::string> c = run_checks(r, s);
  const std::string verdict = "needs a look: ";
  const bool inline_check = c.size() == 1 && kLabel + verdict.size() + c[0].size() <= kSummaryColumns;
  if (!inline_check)
    for (const auto& line : c) out.add("check", line);
  out.add("verdict", c.empty()       ? "ok"
                     : inline_check  ? verdict + c[0]
                     : c.size() == 1 ? verdict + "the check above"
                                     : verdict + "the " + std::to_string(c.size()) + " checks above");
  return out.text();
}

}  // namespace scanline
