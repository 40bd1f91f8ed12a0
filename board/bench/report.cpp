#include "report.hpp"

#include <string_view>

namespace board {

using nlohmann::json;
using namespace terminal;

namespace {

// The line-start work must be over before the pixel-DMA event.
constexpr double kLineStartLimit = kPixelDmaCount;

json span(Time lo, Time hi) { return json::array({counts(lo), counts(hi)}); }

json stats(const CycleStats& s) { return {{"count", s.count}, {"mean", s.mean()}, {"worst", s.worst}}; }

// Device interrupts of the STM32F030 by name; others as the core names them.
std::string handler_name(unsigned exception) {
  const char* name = interrupt_name(exception);
  return name ? name : exception_name(exception);
}

json timing_json(const MeasuredTiming& t) {
  json j = {
      {"lines", t.lines},
      {"line_counts", span(t.period_min, t.period_max)},
      {"line_rate_hz", t.period_min ? static_cast<double>(kSecond) / static_cast<double>(t.period_min) : 0.0},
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
      {"name", m.name},
      {"line_rate_hz", m.line_rate_hz},
      {"dots", {{"sync", m.h_sync}, {"back_porch", m.h_back}, {"visible", m.h_visible}, {"front_porch", m.h_front}}},
      {"lines", {{"sync", m.v_sync}, {"back_porch", m.v_back}, {"visible", m.v_visible}, {"front_porch", m.v_front}}},
      {"at_locked_rate_counts",
       {{"line", dots(m.h_total())},
        {"sync", dots(m.h_sync)},
        {"first_visible_dot", dots(m.h_start())},
        {"visible", dots(m.h_visible)}}}};
}

json bytes_json(const std::vector<std::uint8_t>& v) { return json(v); }


}  // namespace

double counts(Time t) { return static_cast<double>(t) / static_cast<double>(kTimerCount); }

RunRecord::RunRecord(Rig& rig) {
  rig.on_frame([this](const MonitorFrame& f) {
    frames_.push_back({f.number, measure(f)});
    last_ = f;
  });
}

double post_render_cycles_per_char(const Rig& rig) {
  const std::uint64_t calls = rig.profile().pixel_lines();
  const auto& code = rig.facts().post_render;
  if (!calls || !code) return 0;
  Cycles c = 0;
  for (std::uint32_t a = code->address; a < code->address + code->size; a += 2)
    c += rig.board().core().profile_cycles(a);
  return static_cast<double>(c) / static_cast<double>(calls * kPostRenderChars);
}

json run_report(const Rig& rig, const RunRecord& record, const RunInfo& info) {
  const HandlerProfile& p = rig.profile();
  const double simulated = static_cast<double>(info.simulated) / static_cast<double>(kSecond);

  json j;
  j["run"] = {{"image", info.image},
              {"simulated_seconds", simulated},
              {"wall_seconds", info.wall_seconds},
              {"real_time_factor", info.wall_seconds > 0 ? simulated / info.wall_seconds : 0.0},
              {"stop", {{"reason", stop_reason_name(info.result.reason)}, {"message", info.result.message}}},
              {"ended", info.ended}};

  // Video
  const VgaMonitor& mon = rig.monitor();
  json video = {{"lock", mon.lock() == VgaMonitor::Lock::Frame  ? "frame"
                         : mon.lock() == VgaMonitor::Lock::Line ? "line"
                                                                : "no signal"},
                {"frames", record.frames().size()},
                {"lock_losses", mon.lock_losses()},
                {"mode", mode_json(mon.mode(), mon.locked_period())}};
  if (record.has_frame()) {
    video["last_frame"] = timing_json(record.frames().back().timing);
    video["last_frame"]["number"] = record.frames().back().number;
    json first = json::array();
    const MonitorFrame& f = record.last_frame();
    for (int row = 0; row < mon.mode().v_visible; ++row) {
      const std::size_t n = static_cast<std::size_t>(mon.mode().v_start() + row);
      if (n < f.lines.size() && f.lines[n].first_pixel != kNoEdge)
        first.push_back(counts(f.lines[n].first_pixel));
      else
        first.push_back(nullptr);
    }
    video["last_frame"]["first_pixel_count_by_line"] = first;
    json frames = json::array();
    Time worst_jitter = 0;
    for (const auto& fr : record.frames()) {
      json fj = timing_json(fr.timing);
      fj["number"] = fr.number;
      frames.push_back(fj);
      worst_jitter = std::max(worst_jitter, fr.timing.jitter);
    }
    video["jitter_counts_worst"] = counts(worst_jitter);
    video["per_frame"] = frames;
  }
  j["video"] = video;

  // Processor
  json lines = json::object();
  for (int t = 0; t < kLineTypes; ++t) {
    const auto& e = p.line_events(static_cast<LineType>(t));
    lines[line_type_name(static_cast<LineType>(t))] = {{"line_start", stats(e.line_start)},
                                                       {"pixel_dma", stats(e.pixel_dma)},
                                                       {"line_start_end_count_worst", e.worst_end_count}};
  }
  json handlers = json::object();
  for (unsigned e = 0; e < kExceptionCount; ++e)
    if (p.handlers()[e].count) handlers[handler_name(e)] = stats(p.handlers()[e]);
  const double end36 = p.line_events(LineType::PreRender).worst_end_count;
  const double end524 = p.line_events(LineType::FrameEnd).worst_end_count;
  const double counted = static_cast<double>(p.counted());
  j["cpu"] = {{"clock_hz", rig.board().clock().hz()},
              {"cycles_counted", p.counted()},
              {"main_loop_share", p.main_loop_share()},
              {"asleep_share", counted > 0 ? static_cast<double>(p.asleep()) / counted : 0.0},
              {"line_interrupt_by_line", lines},
              {"line_start_end_count",
               {{line_type_name(LineType::PreRender), end36},
                {line_type_name(LineType::FrameEnd), end524},
                {"limit", kLineStartLimit},
                {"within_limit", end36 < kLineStartLimit && end524 < kLineStartLimit}}},
              {"post_render_cycles_per_char", post_render_cycles_per_char(rig)},
              {"pixel_lines", p.pixel_lines()},
              {"pixel_lines_not_from_sleep", p.pixel_lines_awake()},
              {"other_handlers", handlers}};
  j["stack"] = {{"size", rig.stack_size()}, {"high_water", rig.stack_high_water()}};

  // Serial line and keyboard
  const SerialHost& s = rig.serial();
  j["serial"] = {{"baud", s.baud()},
                 {"sent", s.sent()},
                 {"received", s.received().size()},
                 {"framing_errors", s.framing_errors()},
                 {"paced_seconds", static_cast<double>(s.paced()) / static_cast<double>(kSecond)}};
  if (rig.has_rx_fifo()) {
    j["serial"]["stored"] = rig.rx_stored();
    j["serial"]["lost"] = rig.rx_lost();
  } else {
    j["serial"]["lost"] = nullptr;  // unknown without RxBuf
  }
  j["serial"]["received_bytes"] = bytes_json(s.received());
  const Keyboard& k = rig.keyboard();
  j["keyboard"] = {{"to_host", bytes_json(k.sent())},
                   {"from_host", bytes_json(k.received())},
                   {"leds", k.leds()},
                   {"inhibited_frames", k.inhibited_frames()}};

  // What a reader should not miss.
  json findings = json::array();
  const auto finding = [&](std::string text) { findings.push_back(std::move(text)); };
  char buf[200];
  for (const auto& [line, end] : {std::pair{kPreRenderLine, end36}, std::pair{kFrameEndLine, end524}}) {
    if (end >= kLineStartLimit) {
      std::snprintf(buf, sizeof buf,
                    "the line-start handler of line %d ends at count %g, not before the pixel-DMA event at %g", line,
                    end, kLineStartLimit);
      finding(buf);
    }
  }
  if (record.has_frame()) {
    const MeasuredTiming& t = record.frames().back().timing;
    if (t.lit_lines > 0 && t.window_lines > 0 && t.first_pixel_min < t.window_on_min) {
      std::snprintf(buf, sizeof buf,
                    "pixels begin at count %g, %g counts before the display window opens at %g; %d lines lose lit dots "
                    "off the left edge",
                    counts(t.first_pixel_min), counts(t.window_on_min - t.first_pixel_min), counts(t.window_on_min),
                    t.lit_before_visible);
      finding(buf);
    }
    Time jitter = 0;
    for (const auto& fr : record.frames()) jitter = std::max(jitter, fr.timing.jitter);
    if (jitter > 0) {
      std::snprintf(buf, sizeof buf, "the first pixel of lines with the same first dot varies by up to %g counts",
                    counts(jitter));
      finding(buf);
    }
  }
  if (p.pixel_lines_awake() > 0)
    finding(std::to_string(p.pixel_lines_awake()) + " of " + std::to_string(p.pixel_lines()) +
            " lines with pixels took the pixel-DMA event awake: the sleep before it began too late");
  if (mon.lock_losses() > 0) finding("the monitor lost its lock " + std::to_string(mon.lock_losses()) + " times");
  if (rig.has_rx_fifo() && rig.rx_lost() > 0)
    finding(std::to_string(rig.rx_lost()) + " of " + std::to_string(s.sent()) + " bytes sent never reached RxBuf");
  if (s.framing_errors() > 0)
    finding(std::to_string(s.framing_errors()) + " framing errors on the terminal's transmit line");
  if (rig.stack_high_water() >= rig.stack_size())
    finding("the stack used all of its " + std::to_string(rig.stack_size()) + " bytes");
  j["findings"] = findings;

  json unsupported = json::array();
  for (const auto& u : rig.board().unsupported())
    unsupported.push_back({{"what", u.what},
                           {"count", u.count},
                           {"first_seconds", static_cast<double>(u.first) / static_cast<double>(kSecond)}});
  j["unsupported"] = unsupported;
  return j;
}

}  // namespace board
