// The monitor's lock, timing measurement and sampling, from synthetic pin
// edges shaped like the terminal's signal: 1600 counts of 20 ns a line, HSYNC
// low for counts 0-191, VSYNC low on lines 2-3, the window high from count 288
// to 1568 on lines 37-516, and the pixels of each visible line sent from count
// 288 at two counts a dot.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include "board/attached/vga_monitor.hpp"

using namespace board;

namespace {

constexpr Time kCount = 20 * kNanosecond;
constexpr int kLineCounts = 1600;

struct Signal {
  int line_counts = kLineCounts;
  int hsync_counts = 192;
  int pixel_origin = 288;  // count of the first dot
  int shifted_line = -1;   // a line whose pixels start `shift` counts late
  int shift = 0;
  bool vsync = true;
  bool pixels_ahead = false;  // pixel edges told at the line's start, as a shift register announces them
  // How the pixels come: edge by edge, or as one run a visible line (700
  // dots, the dark end reaching into the next line), a bit a dot, two bits a
  // dot, or a bit a dot with the levels the other way round.
  enum class Pixels { Edges, Runs, HalfDotRuns, InvertedRuns } pixels = Pixels::Edges;
  scanline::Picture picture;  // what the visible lines carry
};

constexpr int kRunDots = 700;

// Line `row`'s run of bits from its first dot: `per_dot` bits a dot, lit
// where the bit is `lit`.
std::vector<std::uint8_t> run_bits(const Signal& s, int row, int per_dot, bool lit) {
  std::vector<std::uint8_t> bits(kRunDots * per_dot / 8 + 1);
  for (int i = 0; i < kRunDots * per_dot; ++i) {
    const int x = i / per_dot;
    if ((x < scanline::Picture::kWidth && s.picture.lit(x, row)) == lit)
      bits[i / 8] |= static_cast<std::uint8_t>(1 << i % 8);
  }
  return bits;
}

// Feeds `lines` lines of the signal (from terminal line 0 at time `t0`) to the
// monitor, edge by edge in time order. Returns the time after the last line.
Time feed(VgaMonitor& m, const Signal& s, int lines, Time t0 = 0) {
  using In = VgaMonitor::Input;
  Time t = t0;
  std::vector<std::uint8_t> bits;
  for (int k = 0; k < lines; ++k) {
    const int n = k % 525;
    std::vector<std::tuple<Time, In, bool>> edges;
    PixelRun run;
    const auto at = [&](int count) { return t + static_cast<Time>(count) * kCount; };
    edges.emplace_back(at(0), In::HSync, false);
    edges.emplace_back(at(s.hsync_counts), In::HSync, true);
    if (s.vsync && n == 2) edges.emplace_back(at(25), In::VSync, false);
    if (n == 4) edges.emplace_back(at(25), In::VSync, true);
    if (n >= 37 && n <= 516) {
      edges.emplace_back(at(288), In::Window, true);
      edges.emplace_back(at(1568), In::Window, false);
      const int row = n - 37;
      const int origin = s.pixel_origin + (n == s.shifted_line ? s.shift : 0);
      bool level = false;
      for (int x = 0; x <= scanline::Picture::kWidth && s.pixels == Signal::Pixels::Edges; ++x) {
        const bool lit = x < scanline::Picture::kWidth && s.picture.lit(x, row);
        if (lit != level) edges.emplace_back(at(origin + 2 * x), In::Pixel, lit);
        level = lit;
      }
      if (s.pixels != Signal::Pixels::Edges) {
        const int per_dot = s.pixels == Signal::Pixels::HalfDotRuns ? 2 : 1;
        const bool lit = s.pixels != Signal::Pixels::InvertedRuns;
        bits = run_bits(s, row, per_dot, lit);
        run = {at(origin), 2 * kCount / per_dot, bits.data(), static_cast<std::size_t>(kRunDots * per_dot), lit, !lit};
      }
    }
    const auto told = [&](const auto& e) {
      return s.pixels_ahead && std::get<1>(e) == In::Pixel ? t + 1 : std::get<0>(e);
    };
    std::stable_sort(edges.begin(), edges.end(), [&](const auto& a, const auto& b) { return told(a) < told(b); });
    for (const auto& [when, input, level] : edges) {
      if (run.count && run.start <= when) m.pixels(std::exchange(run, {}));
      m.change(input, level, when);
    }
    if (run.count) m.pixels(run);
    t = at(s.line_counts);
  }
  return t;
}

scanline::Picture test_pattern() {
  scanline::Picture p;
  for (int y = 0; y < scanline::Picture::kHeight; ++y)
    for (int x = 0; x < scanline::Picture::kWidth; ++x)
      if (x == 0 || x == 639 || y == 0 || y == 479 || (x * 7 + y * 3) % 11 == 0)
        p.rows[y][x / 8] = static_cast<uint8_t>(p.rows[y][x / 8] | 0x80 >> (x % 8));
  return p;
}

struct Frames {
  std::vector<MonitorFrame> got;
  explicit Frames(VgaMonitor& m) {
    m.on_frame([this](const MonitorFrame& f) { got.push_back(f); });
  }
};

}  // namespace

TEST(VgaMonitor, LocksAndMeasuresTheTerminalTimingAgainstTheMode) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  s.picture = test_pattern();
  feed(m, s, 3 * 525 + 10);

  // The first VSYNC comes before the line lock: frames start at the second.
  ASSERT_EQ(frames.got.size(), 2u);
  EXPECT_EQ(m.lock(), VgaMonitor::Lock::Frame);
  EXPECT_EQ(m.locked_period(), 1600 * kCount);
  const MeasuredTiming t = measure(frames.got.back());
  EXPECT_EQ(t.lines, 525);
  EXPECT_EQ(t.period_min, 1600 * kCount);
  EXPECT_EQ(t.period_max, 1600 * kCount);
  EXPECT_EQ(t.hsync_min, 192 * kCount);
  EXPECT_EQ(t.hsync_max, 192 * kCount);
  EXPECT_EQ(t.vsync_lines, 2);
  EXPECT_EQ(t.window_lines, 480);
  EXPECT_EQ(t.first_window_line, 35);  // terminal line 37: lines count from the VSYNC line, 2
  EXPECT_EQ(t.window_on_min, 288 * kCount);
  EXPECT_EQ(t.window_on_max, 288 * kCount);
  EXPECT_EQ(t.window_off_min, 1568 * kCount);
  EXPECT_EQ(t.window_off_max, 1568 * kCount);
  EXPECT_EQ(t.back_porch_min, 96 * kCount);
  EXPECT_EQ(t.active_max, 1280 * kCount);
  EXPECT_EQ(t.front_porch_min, 32 * kCount);
  EXPECT_EQ(t.v_back_porch, kVga640x480.v_back);
  EXPECT_EQ(t.v_front_porch, kVga640x480.v_front);
  EXPECT_EQ(t.first_pixel_min, 288 * kCount);
  EXPECT_EQ(t.first_pixel_max, 288 * kCount);
  EXPECT_EQ(t.jitter, 0u);
  EXPECT_EQ(t.lit_before_visible, 0);

  const MonitorFrame& f = frames.got.back();
  EXPECT_TRUE(f.lines[0].vsync_active && f.lines[1].vsync_active && !f.lines[2].vsync_active);
  EXPECT_EQ(f.lines[35].first_lit, 0);
  EXPECT_EQ(f.picture, s.picture);
}

TEST(VgaMonitor, TakesPixelEdgesToldAheadOfTheirTime) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  s.picture = test_pattern();
  s.pixels_ahead = true;
  feed(m, s, 2 * 525 + 10);
  ASSERT_EQ(frames.got.size(), 1u);
  EXPECT_EQ(frames.got[0].picture, s.picture);
  EXPECT_EQ(measure(frames.got[0]).first_pixel_max, 288 * kCount);
}

TEST(VgaMonitor, ShowsAHalfDotLateLineInPlaceButMeasuresItsJitter) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  s.picture = test_pattern();
  s.shifted_line = 100;
  s.shift = 1;
  feed(m, s, 2 * 525 + 10);
  ASSERT_EQ(frames.got.size(), 1u);
  const MeasuredTiming t = measure(frames.got[0]);
  EXPECT_EQ(t.first_pixel_max, 289 * kCount);
  EXPECT_EQ(t.jitter, 1 * kCount);
  EXPECT_EQ(frames.got[0].picture, s.picture);
}

TEST(VgaMonitor, ADotLateLineAppearsOneDotToTheRight) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  s.picture = test_pattern();
  s.shifted_line = 100;  // row 63
  s.shift = 2;
  feed(m, s, 2 * 525 + 10);
  ASSERT_EQ(frames.got.size(), 1u);
  const scanline::Picture& p = frames.got[0].picture;
  EXPECT_FALSE(p.lit(0, 63));
  for (int x = 1; x < 640; ++x) EXPECT_EQ(p.lit(x, 63), s.picture.lit(x - 1, 63)) << x;
  EXPECT_EQ(p.rows[62], s.picture.rows[62]);
}

TEST(VgaMonitor, CountsLinesLitBeforeTheFirstVisibleDot) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  s.picture = test_pattern();  // dot 0 lit on every row
  s.pixel_origin = 266;        // 11 dots early
  feed(m, s, 2 * 525 + 10);
  ASSERT_EQ(frames.got.size(), 1u);
  const MeasuredTiming t = measure(frames.got[0]);
  EXPECT_EQ(t.lit_before_visible, 480);
  EXPECT_EQ(t.first_pixel_min, 266 * kCount);
  EXPECT_NE(frames.got[0].picture, s.picture);
}

TEST(VgaMonitor, NoPictureWithoutALineRateInRangeOrWithoutVsync) {
  {
    VgaMonitor m;
    Frames frames(m);
    Signal s;
    s.line_counts = 2000;  // 25 kHz: outside the capture range
    feed(m, s, 3 * 525);
    EXPECT_EQ(m.lock(), VgaMonitor::Lock::NoSignal);
    EXPECT_TRUE(frames.got.empty());
  }
  {
    VgaMonitor m;
    Frames frames(m);
    Signal s;
    s.vsync = false;
    feed(m, s, 3 * 525);
    EXPECT_EQ(m.lock(), VgaMonitor::Lock::Line);
    EXPECT_TRUE(frames.got.empty());
  }
}

TEST(VgaMonitor, LosesTheLockWhenTheLineRateChangesAndLocksAgain) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  Time t = feed(m, s, 2 * 525 + 10);
  ASSERT_EQ(frames.got.size(), 1u);
  Signal other = s;
  other.line_counts = 1620;  // 1.25 % longer lines
  t = feed(m, other, 20, t);
  EXPECT_EQ(m.lock(), VgaMonitor::Lock::Line);  // re-acquired at the new rate
  EXPECT_EQ(m.lock_losses(), 1u);
  feed(m, other, 2 * 525, t);
  EXPECT_EQ(frames.got.size(), 2u);
  EXPECT_EQ(m.locked_period(), 1620 * kCount);
}

TEST(VgaMonitor, WorksDotZeroBackFromTheFirstLitDot) {
  VgaMonitor m;
  Frames frames(m);
  Signal s;
  // Dark on the left: every row's first lit dot is dot 5, or dot 12 on odd rows.
  for (int y = 0; y < scanline::Picture::kHeight; ++y) {
    const int x = y % 2 ? 12 : 5;
    s.picture.rows[y][x / 8] = static_cast<uint8_t>(0x80 >> (x % 8));
  }
  feed(m, s, 2 * 525 + 10);
  ASSERT_EQ(frames.got.size(), 1u);
  const MeasuredTiming t = measure(frames.got[0]);
  EXPECT_EQ(t.first_pixel_min, (288 + 2 * 5) * kCount);
  EXPECT_EQ(t.first_pixel_max, (288 + 2 * 12) * kCount);
  EXPECT_EQ(t.dot0_lines, 480);
  EXPECT_EQ(t.dot0_min, 288 * kCount);
  EXPECT_EQ(t.dot0_max, 288 * kCount);
  EXPECT_EQ(t.jitter, 0u);
}

// A line's pixels as a shift register sends them, whole: a bit a dot (eight
// dots at a time), two bits a dot, the levels the other way round, a piece
// under way at the next HSYNC edge: the frames and their lines as edge by edge.
TEST(VgaMonitor, TakesAShiftRegistersRunsAsTheirEdges) {
  Signal s;
  s.picture = test_pattern();
  s.shifted_line = 100;  // a count late: the bits fall between the dots' middles
  s.shift = 1;
  VgaMonitor by_edges;
  Frames want(by_edges);
  feed(by_edges, s, 2 * 525 + 10);
  ASSERT_EQ(want.got.size(), 1u);
  for (const auto pixels : {Signal::Pixels::Runs, Signal::Pixels::HalfDotRuns, Signal::Pixels::InvertedRuns}) {
    SCOPED_TRACE(static_cast<int>(pixels));
    VgaMonitor m;
    Frames got(m);
    Signal r = s;
    r.pixels = pixels;
    feed(m, r, 2 * 525 + 10);
    ASSERT_EQ(got.got.size(), 1u);
    EXPECT_EQ(got.got[0].picture, s.picture);
    const auto& a = got.got[0].lines;
    const auto& b = want.got[0].lines;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t n = 0; n < a.size(); ++n) {
      EXPECT_EQ(a[n].first_pixel, b[n].first_pixel) << n;
      EXPECT_EQ(a[n].last_pixel, b[n].last_pixel) << n;
      EXPECT_EQ(a[n].first_lit, b[n].first_lit) << n;
    }
  }
}

// A pixel line that goes on toggling after one HSYNC and no other (an image
// that never makes a line) holds a bounded track of its levels, and the next
// HSYNC still finds the level it ended at.
TEST(VgaMonitor, APixelLineWithoutEndHoldsABoundedTrack) {
  VgaMonitor m;
  using In = VgaMonitor::Input;
  m.change(In::HSync, false, 0);
  m.change(In::HSync, true, 192 * kCount);
  Time t = 300 * kCount;
  for (int i = 0; i < 1'000'000; ++i, t += kCount) m.change(In::Pixel, i % 2 == 0, t);
  EXPECT_LE(m.line_track(), VgaMonitor::kMaxLineTrack);
  m.change(In::Pixel, true, t);  // the line ends lit
  m.change(In::HSync, false, t + kCount);
  m.change(In::HSync, true, t + 193 * kCount);
  m.change(In::HSync, false, t + 2 * 1600 * kCount);
  EXPECT_LE(m.line_track(), 1u) << "the new line starts with what it carries";
}
