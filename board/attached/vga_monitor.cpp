#include "board/attached/vga_monitor.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace board {

namespace {

Time abs_diff(Time a, Time b) { return a > b ? a - b : b - a; }

template <typename T>
void widen(T& lo, T& hi, T v, bool first) {
  if (first || v < lo) lo = v;
  if (first || v > hi) hi = v;
}

}  // namespace

VgaMonitor::VgaMonitor(const VgaMode& mode) : mode_(mode) {}

void VgaMonitor::change(Input input, bool level, Time at) {
  const auto i = static_cast<std::size_t>(input);
  if (level_[i] == level) return;
  level_[i] = level;
  switch (input) {
    case Input::HSync:
      if (level != mode_.hsync_negative) {
        hsync_edge(at);
      } else if (in_line_ && line_.hsync_width == 0) {
        line_.hsync_width = at - line_.start;
      }
      return;
    case Input::VSync:
      if (level != mode_.vsync_negative) vsync_edge(at);
      return;
    case Input::Pixel:
      if (!in_line_) return;
      bound_line();
      pixels_.add(at, level);
      return;
    case Input::Window:
      if (!in_line_) return;
      if (level) {
        ++line_.window_pulses;
        if (line_.window_on == kNoEdge) line_.window_on = at - line_.start;
      } else {
        line_.window_off = at - line_.start;
      }
      return;
  }
}

// A pixel line that goes on changing without HSYNC (an image that never
// makes a line) would add to its line for ever: past the bound, what the line
// held so far goes, and it goes on from the level it has.
void VgaMonitor::bound_line() {
  if (pixels_.held() >= kMaxLineTrack) pixels_.clear(pixels_.last_level());
}

void VgaMonitor::pixels(const PixelRun& run) {
  if (run.count == 0) return;
  if (in_line_) {
    bound_line();
    pixels_.add(run.start, run.bit_time, run.bits, run.count, run.one, run.zero);
  }
  const std::size_t last = run.count - 1;
  level_[static_cast<std::size_t>(Input::Pixel)] = (run.bits[last / 8] >> (last % 8)) & 1 ? run.one : run.zero;
}

void VgaMonitor::lose_lock() {
  if (lock_ == Lock::Frame) ++lock_losses_;
  lock_ = Lock::NoSignal;
  matching_ = 0;
  frame_.lines.clear();
}

void VgaMonitor::hsync_edge(Time at) {
  // Pixels may be known ahead of their time (a shift register's frame):
  // those at or after this edge belong to the new line.
  if (in_line_) {
    pixels_.split(at, next_);
    end_line(at);
  } else {
    next_.clear(level_[static_cast<std::size_t>(Input::Pixel)]);
  }
  in_line_ = true;
  line_ = MonitorLine{};
  line_.start = at;
  std::swap(pixels_, next_);
  if (on_line_) on_line_(lock_ == Lock::Frame ? static_cast<int>(frame_.lines.size()) : -1, at);
}

void VgaMonitor::end_line(Time at) {
  line_.period = at - line_.start;
  Time rise = kNoEdge, fall = kNoEdge;
  pixels_.edges(rise, fall);
  if (rise != kNoEdge) line_.first_pixel = rise - line_.start;
  if (fall != kNoEdge) line_.last_pixel = fall - line_.start;
  line_.vsync_active = level_[static_cast<std::size_t>(Input::VSync)] != mode_.vsync_negative;
  const Time p = line_.period;

  if (lock_ == Lock::NoSignal) {
    // Acquire: a run of lines of one period, within the capture range.
    const double rate = static_cast<double>(kSecond) / static_cast<double>(p);
    const bool capturable = abs_diff(static_cast<Time>(rate), static_cast<Time>(mode_.line_rate_hz)) * 100 <=
                            static_cast<Time>(mode_.line_rate_hz) * kCapturePercent;
    if (!capturable) {
      matching_ = 0;
    } else if (matching_ == 0 || abs_diff(p * matching_, acquire_sum_) * 1000 > acquire_sum_ * kTolerancePermille) {
      matching_ = 1;
      acquire_sum_ = p;
    } else {
      ++matching_;
      acquire_sum_ += p;
      if (matching_ >= kLockLines) {
        ref_period_ = (acquire_sum_ + matching_ / 2) / matching_;
        // The middle of each visible dot, from the HSYNC edge.
        const Time denominator = 2 * static_cast<Time>(mode_.h_total());
        for (int x = 0; x < scanline::Picture::kWidth; ++x)
          dot_middle_[x] = (2 * static_cast<Time>(mode_.h_start() + x) + 1) * ref_period_ / denominator;
        dot_step_ = dot_middle_[1] - dot_middle_[0];
        for (int x = 1; x < scanline::Picture::kWidth; ++x)
          if (dot_middle_[x] - dot_middle_[x - 1] != dot_step_) dot_step_ = 0;
        lock_ = Lock::Line;
      }
    }
    return;
  }
  if (abs_diff(p, ref_period_) * 1000 > ref_period_ * kTolerancePermille) {
    lose_lock();
    matching_ = 1;
    acquire_sum_ = p;
    return;
  }
  if (lock_ != Lock::Frame) return;

  const int number = static_cast<int>(frame_.lines.size());
  const int row = number - mode_.v_start();
  if (row >= 0 && row < mode_.v_visible) line_.first_lit = sample_row(row);
  if (line_.vsync_active) ++frame_.vsync_lines;
  frame_.lines.push_back(line_);
  // No VSYNC for two frames' worth of lines: the frame lock is gone.
  if (frame_.lines.size() > 2u * static_cast<unsigned>(mode_.v_total())) {
    ++lock_losses_;
    lock_ = Lock::Line;
    frame_.lines.clear();
  }
}

int VgaMonitor::sample_row(int row) {
  return pixels_.sample(frame_.picture.rows[row], line_.start, dot_middle_, dot_step_);
}

void VgaMonitor::vsync_edge(Time at) {
  (void)at;
  if (lock_ == Lock::NoSignal) return;
  if (lock_ == Lock::Frame && !frame_.lines.empty()) {
    frame_.number = ++frames_;
    last_ = frame_;
    if (on_frame_) on_frame_(last_);
  }
  lock_ = Lock::Frame;
  frame_.lines.clear();
  frame_.vsync_lines = 0;
  frame_.picture = scanline::Picture{};
}

MeasuredTiming measure(const MonitorFrame& frame, const VgaMode& mode) {
  MeasuredTiming m;
  m.lines = static_cast<int>(frame.lines.size());
  m.vsync_lines = frame.vsync_lines;
  std::map<int, std::pair<Time, Time>> by_first_dot;  // first lit dot -> first pixel min, max
  bool first_line = true, first_window = true, first_lit = true;
  for (int n = 0; n < m.lines; ++n) {
    const MonitorLine& l = frame.lines[n];
    widen(m.period_min, m.period_max, l.period, first_line);
    widen(m.hsync_min, m.hsync_max, l.hsync_width, first_line);
    first_line = false;
    if (l.window_pulses > 0 && l.window_off != kNoEdge && l.window_off > l.window_on) {
      widen(m.window_on_min, m.window_on_max, l.window_on, first_window);
      widen(m.window_off_min, m.window_off_max, l.window_off, first_window);
      widen(m.back_porch_min, m.back_porch_max, l.window_on - l.hsync_width, first_window);
      widen(m.active_min, m.active_max, l.window_off - l.window_on, first_window);
      widen(m.front_porch_min, m.front_porch_max, l.period - l.window_off, first_window);
      first_window = false;
      ++m.window_lines;
      if (m.first_window_line < 0) m.first_window_line = n;
      m.last_window_line = n;
    }
    const int row = n - mode.v_start();
    if (row >= 0 && row < mode.v_visible && l.first_pixel != kNoEdge) {
      ++m.lit_lines;
      widen(m.first_pixel_min, m.first_pixel_max, l.first_pixel, first_lit);
      first_lit = false;
      // Lit before the first visible dot (less half a dot): those dots are
      // off the picture, and the line's first lit dot says nothing of when
      // its pixels began.
      const Time visible = (2 * static_cast<Time>(mode.h_start()) - 1) * l.period / (2 * mode.h_total());
      if (l.first_pixel < visible) {
        ++m.lit_before_visible;
      } else if (l.first_lit >= 0) {
        auto [it, fresh] = by_first_dot.try_emplace(l.first_lit, l.first_pixel, l.first_pixel);
        if (!fresh) widen(it->second.first, it->second.second, l.first_pixel, false);
        const Time dot = l.period / mode.h_total();
        widen(m.dot0_min, m.dot0_max, l.first_pixel - static_cast<Time>(l.first_lit) * dot, m.dot0_lines == 0);
        ++m.dot0_lines;
      }
    }
  }
  for (const auto& [dot, span] : by_first_dot) m.jitter = std::max(m.jitter, span.second - span.first);
  if (m.first_window_line >= 0) {
    m.v_back_porch = m.first_window_line - m.vsync_lines;
    m.v_front_porch = m.lines - 1 - m.last_window_line;
  }
  return m;
}

}  // namespace board
