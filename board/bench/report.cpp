#include "board/bench/report.hpp"

#include <algorithm>

#include "board/format.hpp"

namespace board::bench {

using nlohmann::json;

namespace {

json span(Time lo, Time hi) { return json::array({counts(lo), counts(hi)}); }

json stats(const CycleStats& s) { return {{"count", s.count}, {"mean", s.mean()}, {"worst", s.worst}}; }

// Device interrupts of the STM32F030 by name; others as the core names them.
std::string handler_name(unsigned exception) {
  const std::string_view name = exception >= kIrq0 ? stm32f030_irq_name(exception - kIrq0) : std::string_view{};
  return name.empty() ? exception_name(exception) : std::string(name);
}

json timing_json(const MeasuredTiming& t) {
  json j = {
      {"lines", t.lines},
      {"line_counts", span(t.period_min, t.period_max)},
      {"line_rate_hz", line_rate_hz(t)},
      {"hsync_counts", span(t.hsync_min, t.hsync_max)},
      {"vsync_lines", t.vsync_lines},
      {"window_lines", t.window_lines},
  };
  if (t.window_lines > 0) {
    j["window_on_counts"] = span(t.window_on_min, t.window_on_max);
    j["window_off_counts"] = span(t.window_off_min, t.window_off_max);
    j["back_porch_counts"] = span(t.back_porch_min, t.back_porch_max);
    j["active_counts"] = span(t.active_min, t.active_max);
    j["front_porch_counts"] = span(t.front_porch_min, t.front_porch_max);
    j["first_window_line"] = terminal_line(t.first_window_line);
    j["last_window_line"] = terminal_line(t.last_window_line);
    j["v_back_porch_lines"] = t.v_back_porch;
    j["v_front_porch_lines"] = t.v_front_porch;
  }
  j["lit_lines"] = t.lit_lines;
  if (t.lit_lines > 0) {
    j["first_pixel_counts"] = span(t.first_pixel_min, t.first_pixel_max);
    if (t.dot0_lines > 0) j["first_dot_counts"] = span(t.dot0_min, t.dot0_max);
    j["lit_before_visible_lines"] = t.lit_before_visible;
    j["jitter_counts"] = counts(t.jitter);
  }
  return j;
}

json mode_json(const VgaMode& m, Time period) {
  // The mode's parts in timer counts at the dot clock the monitor recovered.
  const auto dots = [&](int n) { return period ? counts(period) * n / m.h_total() : 0.0; };
  return {
      {"name", m.name ? m.name : ""},
      {"line_rate_hz", m.line_rate_hz},
      {"dots", {{"sync", m.h_sync}, {"back_porch", m.h_back}, {"visible", m.h_visible}, {"front_porch", m.h_front}}},
      {"lines", {{"sync", m.v_sync}, {"back_porch", m.v_back}, {"visible", m.v_visible}, {"front_porch", m.v_front}}},
      {"at_locked_rate_counts",
       {{"line", dots(m.h_total())},
        {"sync", dots(m.h_sync)},
        {"first_visible_dot", dots(m.h_start())},
        {"visible", dots(m.h_visible)}}}};
}

json over_all_json(const FramesOverAll& a) {
  json j = {{"frames", a.frames}};
  const auto add = [&j](const char* key, const auto& s, bool as_counts) {
    if (!s.seen) return;
    j[key] = as_counts ? span(static_cast<Time>(s.lo), static_cast<Time>(s.hi)) : json::array({s.lo, s.hi});
  };
  add("lines", a.lines, false);
  add("line_counts", a.period, true);
  add("hsync_counts", a.hsync, true);
  add("window_lines", a.window_lines, false);
  add("window_on_counts", a.window_on, true);
  add("window_off_counts", a.window_off, true);
  add("first_pixel_counts", a.first_pixel, true);
  add("first_dot_counts", a.dot0, true);
  add("lit_before_visible_lines", a.lit_before_visible, false);
  j["jitter_counts_worst"] = counts(a.worst_jitter);
  return j;
}

json frame_json(const FrameTiming& f) {
  json j = timing_json(f.timing);
  j["number"] = f.number;
  return j;
}

json video_json(const RunReport::Video& v) {
  json j = {{"lock", lock_name(v.lock)},
            {"frames", v.frames},
            {"lock_losses", v.lock_losses},
            {"mode", mode_json(v.mode, v.locked_period)}};
  if (v.last) {
    j["last_frame"] = frame_json(*v.last);
    json first = json::array();
    for (const Time t : v.first_pixel_by_row) first.push_back(t != kNoEdge ? json(counts(t)) : json(nullptr));
    j["last_frame"]["first_pixel_count_by_line"] = first;
    json frames = json::array();
    for (const auto& f : v.per_frame) frames.push_back(frame_json(f));
    j["jitter_counts_worst"] = counts(v.worst_jitter);
    j["per_frame"] = frames;  // the last ones; all_frames.frames says how many all_frames covers
    j["all_frames"] = over_all_json(v.over_all);
  }
  return j;
}

json line_start_end_json(const RunReport::Cpu& c) {
  json j = json::object();
  for (int t = 0; t < kLineTypes; ++t)
    j[line_type_name(static_cast<LineType>(t))] = c.line_start_end(static_cast<LineType>(t));
  j["limit"] = kLineStartLimit;
  j["within_limit"] = c.line_start_within_limit();
  return j;
}

json cpu_json(const RunReport::Cpu& c) {
  json lines = json::object();
  for (int t = 0; t < kLineTypes; ++t) {
    const auto& e = c.line(static_cast<LineType>(t));
    lines[line_type_name(static_cast<LineType>(t))] = {{"line_start", stats(e.line_start)},
                                                       {"pixel_dma", stats(e.pixel_dma)},
                                                       {"line_start_end_count_worst", e.worst_end_count}};
  }
  json handlers = json::object();
  for (const auto& h : c.other_handlers) handlers[h.name] = stats(h.stats);
  return {{"clock_hz", c.clock_hz},
          {"cycles_counted", c.counted},
          {"main_loop_share", c.main_loop_share},
          {"asleep_share", c.asleep_share},
          {"line_interrupt_by_line", lines},
          {"line_start_end_count", line_start_end_json(c)},
          {"post_render_cycles_per_char", c.post_render_cycles_per_char},
          {"pixel_lines", c.pixel_lines},
          {"pixel_lines_not_from_sleep", c.pixel_lines_not_from_sleep},
          {"system_resets", c.system_resets},
          {"other_handlers", handlers}};
}

json serial_json(const RunReport::Serial& s) {
  json j = {{"baud", s.baud},
            {"sent", s.sent},
            {"received", s.received_count},
            {"framing_errors", s.framing_errors},
            {"paced_seconds", to_seconds(s.paced)}};
  if (s.stored) j["stored"] = *s.stored;
  j["lost"] = s.lost ? json(*s.lost) : json(nullptr);  // unknown without RxBuf
  j["received_bytes"] = json(s.received);
  return j;
}

double microseconds(Time t) { return static_cast<double>(t) / static_cast<double>(kMicrosecond); }

// From the last falling clock edge of a key's frame to the start bit of the
// first byte it sends on TX.
json latency_json(const KeyLatency::Stats& l) {
  return {{"keys", l.count}, {"mean_us", microseconds(l.mean)}, {"worst_us", microseconds(l.worst)}};
}

}  // namespace

double counts(Time t) { return static_cast<double>(t) / static_cast<double>(kTimerCount); }

double line_rate_hz(const MeasuredTiming& t) {
  return t.period_min ? static_cast<double>(kSecond) / static_cast<double>(t.period_min) : 0.0;
}

const char* lock_name(VgaMonitor::Lock lock) {
  switch (lock) {
    case VgaMonitor::Lock::Frame:
      return "frame";
    case VgaMonitor::Lock::Line:
      return "line";
    default:
      return "no signal";
  }
}

void FramesOverAll::add(const MeasuredTiming& t) {
  ++frames;
  if (t.lines > 0) {
    period.widen(t.period_min, t.period_max);
    hsync.widen(t.hsync_min, t.hsync_max);
  }
  if (t.window_lines > 0) {
    window_on.widen(t.window_on_min, t.window_on_max);
    window_off.widen(t.window_off_min, t.window_off_max);
  }
  if (t.lit_lines > 0) first_pixel.widen(t.first_pixel_min, t.first_pixel_max);
  if (t.dot0_lines > 0) dot0.widen(t.dot0_min, t.dot0_max);
  lines.widen(t.lines, t.lines);
  window_lines.widen(t.window_lines, t.window_lines);
  lit_before_visible.widen(t.lit_before_visible, t.lit_before_visible);
  worst_jitter = std::max(worst_jitter, t.jitter);
}

RunRecord::RunRecord(Rig& rig, std::size_t kept) : monitor_(rig.monitor()), kept_(kept), key_latency_(rig) {
  rig.on_frame([this](const MonitorFrame& f) {
    const MeasuredTiming t = measure(f);
    all_.add(t);
    frames_.push_back({f.number, t});
    if (frames_.size() > kept_) frames_.pop_front();
  });
}

const char* run_end_name(RunEnd end) {
  switch (end) {
    case RunEnd::Frames:
      return "frames";
    case RunEnd::Seconds:
      return "seconds";
    case RunEnd::Quiet:
      return "quiet";
    case RunEnd::FramesShort:
      return "frames short";
    case RunEnd::NeverQuiet:
      return "never quiet";
    case RunEnd::CommandExited:
      return "command exited";
    case RunEnd::Left:
      return "left";
    case RunEnd::Interrupted:
      return "interrupted";
    case RunEnd::OutputClosed:
      return "output closed";
    case RunEnd::Stopped:
      break;
  }
  return "stopped";
}

RunStop RunStop::frames(std::uint64_t n) {
  return {RunEnd::Frames, StopReason::TimeLimit, "ran " + std::to_string(n) + " frames"};
}

RunStop RunStop::seconds(double s) {
  return {RunEnd::Seconds, StopReason::TimeLimit, "ran the " + format_text("%g", s) + " s asked for"};
}

RunStop RunStop::quiet(std::uint64_t frames_after) {
  return {RunEnd::Quiet, StopReason::TimeLimit,
          "input taken, keys typed, the line quiet, then " + std::to_string(frames_after) + " frames"};
}

RunStop RunStop::frames_short(std::uint64_t shown, std::uint64_t asked) {
  return {RunEnd::FramesShort, StopReason::TimeLimit,
          "the monitor showed " + std::to_string(shown) + " of the " + std::to_string(asked) +
              " frames asked for (no video it could lock to)"};
}

RunStop RunStop::quiet_frames_short(std::uint64_t shown, std::uint64_t wanted) {
  return {RunEnd::FramesShort, StopReason::TimeLimit,
          "the line fell quiet, but the monitor showed " + std::to_string(shown) + " of the " + std::to_string(wanted) +
              " frames to follow (no video it could lock to)"};
}

RunStop RunStop::never_quiet(Time allowed) {
  return {RunEnd::NeverQuiet, StopReason::TimeLimit,
          "the terminal had not fallen quiet after " + std::to_string(allowed / kSecond) + " s"};
}

RunStop RunStop::stopped(const RunResult& result) { return {RunEnd::Stopped, result.reason, result.message}; }

RunStop RunStop::command_exited(const std::string& command, const std::string& how) {
  return {RunEnd::CommandExited, StopReason::TimeLimit, command + " " + how + ", its output shown"};
}

RunStop RunStop::left(const std::string& how) { return {RunEnd::Left, StopReason::Requested, "ended by " + how}; }

RunStop RunStop::interrupted(const std::string& signal) {
  return {RunEnd::Interrupted, StopReason::Requested, "ended by " + signal};
}

RunStop RunStop::output_closed(const std::string& output) {
  return {RunEnd::OutputClosed, StopReason::Requested, "ended when the reader of " + output + " went away"};
}

LineType RunReport::Cpu::latest_line_start() const {
  LineType latest = LineType::PreRender;
  for (int t = 0; t < kLineTypes; ++t)
    if (line_start_end(static_cast<LineType>(t)) > line_start_end(latest)) latest = static_cast<LineType>(t);
  return latest;
}

bool RunReport::Cpu::line_start_within_limit() const { return line_start_end(latest_line_start()) < kLineStartLimit; }

double post_render_cycles_per_char(const Rig& rig) {
  const std::uint64_t calls = rig.profile().pixel_lines();
  const auto& code = rig.facts().post_render;
  if (!calls || !code) return 0;
  const Cycles c = rig.board().core().profile_cycles(code->address, code->size);
  return static_cast<double>(c) / static_cast<double>(calls * kPostRenderChars);
}

std::vector<std::string> findings(const RunReport& r) {
  std::vector<std::string> out;
  if (!r.run.figures_off.empty()) out.push_back("no line-start, post-render or loss figures: " + r.run.figures_off);
  for (int t = 0; t < kLineTypes; ++t) {
    const double end = r.cpu.line_start_end(static_cast<LineType>(t));
    if (end >= kLineStartLimit) {
      out.push_back(format_text("the line-start handler of %s ends at count %g, not before the pixel-DMA event at %g",
                                line_type_text(static_cast<LineType>(t)).c_str(), end, kLineStartLimit));
    }
  }
  if (r.video.last) {
    const MeasuredTiming& t = r.video.last->timing;
    if (t.lit_lines > 0 && t.window_lines > 0 && t.first_pixel_min < t.window_on_min) {
      out.push_back(format_text(
          "pixels begin at count %g, %g counts before the display window opens at %g; %d lines lose lit dots "
          "off the left edge",
          counts(t.first_pixel_min), counts(t.window_on_min - t.first_pixel_min), counts(t.window_on_min),
          t.lit_before_visible));
    }
    if (r.video.worst_jitter > 0) {
      out.push_back(format_text("the first pixel of lines with the same first dot varies by up to %g counts",
                                counts(r.video.worst_jitter)));
    }
  }
  const RunReport::Cpu& c = r.cpu;
  if (c.pixel_lines_not_from_sleep > 0)
    out.push_back(std::to_string(c.pixel_lines_not_from_sleep) + " of " + std::to_string(c.pixel_lines) +
                  " lines with pixels took the pixel-DMA event awake: the sleep before it began too late");
  if (c.system_resets > 0)
    out.push_back("the firmware reset the chip " + std::to_string(c.system_resets) +
                  (c.system_resets == 1 ? " time" : " times") + " (AIRCR.SYSRESETREQ)");
  if (r.video.lock_losses > 0)
    out.push_back("the monitor lost its lock " + std::to_string(r.video.lock_losses) + " times");
  if (r.serial.lost && *r.serial.lost > 0)
    out.push_back(std::to_string(*r.serial.lost) + " of " + std::to_string(r.serial.sent) +
                  " bytes sent never reached RxBuf");
  if (r.serial.framing_errors > 0)
    out.push_back(std::to_string(r.serial.framing_errors) + " framing errors on the terminal's transmit line");
  if (r.stack.high_water >= r.stack.size)
    out.push_back("the stack used all of its " + std::to_string(r.stack.size) + " bytes");
  return out;
}

RunReport report_run(const Rig& rig, const RunRecord& record, RunStop stop, double wall_seconds) {
  RunReport r;
  r.run = {rig.image().source, rig.board().now(), rig.board().cycle(),
           wall_seconds,       std::move(stop),   rig.figures_off()};
  const bool figures = rig.figures_off().empty();

  const VgaMonitor& mon = rig.monitor();
  RunReport::Video& v = r.video;
  v.lock = mon.lock();
  v.lock_losses = mon.lock_losses();
  v.mode = mon.mode();
  v.locked_period = mon.locked_period();
  v.per_frame.assign(record.frames().begin(), record.frames().end());
  v.frames = record.frame_count();
  v.over_all = record.over_all();
  v.worst_jitter = v.over_all.worst_jitter;
  if (record.has_frame()) {
    v.last = record.frames().back();
    const MonitorFrame& f = record.last_frame();
    for (int row = 0; row < v.mode.v_visible; ++row) {
      const auto n = static_cast<std::size_t>(v.mode.v_start() + row);
      v.first_pixel_by_row.push_back(n < f.lines.size() ? f.lines[n].first_pixel : kNoEdge);
    }
  }

  const HandlerProfile& p = rig.profile();
  RunReport::Cpu& c = r.cpu;
  c.clock_hz = rig.board().clock().hz();
  c.counted = figures ? p.counted() : 0;  // none counted: no line-start figures
  c.main_loop_share = p.main_loop_share();
  const double counted = static_cast<double>(p.counted());
  c.asleep_share = counted > 0 ? static_cast<double>(p.asleep()) / counted : 0.0;
  for (int t = 0; t < kLineTypes && figures; ++t)
    c.lines[static_cast<std::size_t>(t)] = p.line_events(static_cast<LineType>(t));
  for (unsigned e = 0; e < kExceptionCount; ++e)
    if (p.handlers()[e].count) c.other_handlers.push_back({handler_name(e), p.handlers()[e]});
  c.post_render_cycles_per_char = figures ? post_render_cycles_per_char(rig) : 0;
  c.pixel_lines = p.pixel_lines();
  c.pixel_lines_not_from_sleep = p.pixel_lines_awake();
  c.system_resets = rig.board().system_resets();

  r.stack = {rig.stack_size(), rig.stack_high_water()};

  const SerialHost& s = rig.serial();
  r.serial.baud = s.baud();
  r.serial.sent = s.sent();
  r.serial.received = s.received();
  r.serial.received_count = s.received_count();
  r.serial.framing_errors = s.framing_errors();
  r.serial.paced = s.paced();
  if (rig.has_rx_fifo()) {
    r.serial.stored = rig.rx_stored();
    r.serial.lost = rig.rx_lost();
  }
  const Keyboard& k = rig.keyboard();
  r.keyboard.to_host = k.sent();
  r.keyboard.from_host = k.received();
  r.keyboard.to_host_count = k.sent_count();
  r.keyboard.from_host_count = k.received_count();
  r.keyboard.leds = k.leds();
  r.keyboard.inhibited_frames = k.inhibited_frames();
  r.keyboard.latency = record.key_latency().stats();
  r.keyboard.actions_left = k.actions_left();

  r.unsupported = rig.board().unsupported();
  r.unsupported_dropped = rig.board().unsupported_dropped();
  r.findings = findings(r);
  return r;
}

json to_json(const RunReport& r) {
  json j;
  const RunStop& stop = r.run.stop;
  j["run"] = {{"image", r.run.image},
              {"simulated_seconds", r.run.simulated_seconds()},
              {"cycles", r.run.cycles},
              {"wall_seconds", r.run.wall_seconds},
              {"real_time_factor", r.run.real_time_factor()},
              {"stop", {{"end", run_end_name(stop.end)}, {"as_asked", stop.as_asked()}, {"message", stop.message}}}};
  // Why the board stopped, where it did (a fault, a lock-up, a breakpoint).
  if (stop.end == RunEnd::Stopped) j["run"]["stop"]["board"] = stop_reason_name(stop.reason);
  if (!r.run.figures_off.empty()) j["run"]["firmware_figures_off"] = r.run.figures_off;
  j["video"] = video_json(r.video);
  j["cpu"] = cpu_json(r.cpu);
  j["stack"] = {{"size", r.stack.size}, {"high_water", r.stack.high_water}};
  j["serial"] = serial_json(r.serial);
  j["keyboard"] = {{"to_host", json(r.keyboard.to_host)},
                   {"from_host", json(r.keyboard.from_host)},
                   {"to_host_count", r.keyboard.to_host_count},
                   {"from_host_count", r.keyboard.from_host_count},
                   {"leds", r.keyboard.leds},
                   {"inhibited_frames", r.keyboard.inhibited_frames},
                   {"actions_left", r.keyboard.actions_left},
                   {"latency", latency_json(r.keyboard.latency)}};
  j["findings"] = r.findings;
  json unsupported = json::array();
  for (const auto& u : r.unsupported) {
    json record = {{"what", u.what}, {"count", u.count}, {"first_seconds", to_seconds(u.first)}};
    if (u.first_value) record["first_value"] = *u.first_value;
    if (u.last_value) record["last_value"] = *u.last_value;
    unsupported.push_back(record);
  }
  j["unsupported"] = unsupported;
  if (r.unsupported_dropped) j["unsupported_dropped"] = r.unsupported_dropped;
  if (r.realtime) {
    j["realtime"] = {{"worst_lag_seconds", r.realtime->worst_lag_seconds},
                     {"behind_from_seconds", r.realtime->behind_from ? json(*r.realtime->behind_from) : json()}};
  }
  if (r.pty) {
    j["pty"] = {{"slave", r.pty->slave},
                {"command", r.pty->command},
                {"command_ended", r.pty->command_ended},
                {"command_succeeded", r.pty->command_succeeded},
                {"hung_up", r.pty->hung_up},
                {"bytes_to_terminal", r.pty->to_terminal},
                {"bytes_from_terminal", r.pty->from_terminal},
                {"bytes_dropped", r.pty->dropped}};
  }
  return j;
}

}  // namespace board::bench
