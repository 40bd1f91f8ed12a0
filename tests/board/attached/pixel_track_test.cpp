// The monitor's pixel track against the plain reading of its pieces: the
// level at a time is the last change at or before it. Random tracks of runs
// (at the dots' rate, at twice it, at an odd rate) and single changes, split
// at random times, sampled and searched for their edges both ways.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "board/attached/pixel_track.hpp"

using namespace board;

namespace {

constexpr Time kDot = 40'000;
constexpr int kWidth = scanline::Picture::kWidth;

// The same pieces as changes of level in time order.
struct Changes {
  bool at_start = false;
  std::vector<std::pair<Time, bool>> list;
};

PixelTrack::Dots dots(Time first) {
  PixelTrack::Dots d{};
  for (int x = 0; x < kWidth; ++x) d[x] = first + x * kDot;
  return d;
}

}  // namespace

TEST(PixelTrack, SamplesSplitsAndFindsEdgesAsItsChangesSay) {
  std::mt19937 random(20);
  const PixelTrack::Dots middle = dots(kDot / 2);
  for (int trial = 0; trial < 200; ++trial) {
    SCOPED_TRACE(trial);
    PixelTrack track;
    Changes changes;
    changes.at_start = random() % 2;
    track.clear(changes.at_start);
    bool level = changes.at_start;
    Time t = random() % (4 * kDot);
    for (int piece = 0; piece < 6; ++piece) {
      if (random() % 4 == 0) {  // a single change
        level = random() % 2;
        track.add(t, level);
        changes.list.emplace_back(t, level);
        t += random() % (20 * kDot);
        continue;
      }
      const Time bit_time = std::vector<Time>{kDot, kDot / 2, 3 * kDot / 7}[random() % 3];
      const std::size_t count = 1 + random() % 200;
      const bool one = random() % 2, zero = random() % 5 == 0 ? one : !one;
      std::vector<std::uint8_t> bits((count + 7) / 8);
      for (auto& b : bits) b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : (random() % 2) * 0xFF);
      track.add(t, bit_time, bits.data(), count, one, zero);
      for (std::size_t i = 0; i < count; ++i) {
        level = (bits[i / 8] >> (i % 8)) & 1 ? one : zero;
        changes.list.emplace_back(t + i * bit_time, level);
      }
      t += count * bit_time + random() % (10 * kDot);
    }
    EXPECT_EQ(track.last_level(), level);

    const auto expect_as_changes = [&](const PixelTrack& got, const Changes& want, Time origin) {
      for (const Time step : {kDot, Time{0}}) {
        PixelTrack::Row row{};
        const int first = got.sample(row, origin, middle, step);
        int want_first = -1;
        bool lit = want.at_start;
        std::size_t c = 0;
        for (int x = 0; x < kWidth; ++x) {
          for (; c < want.list.size() && want.list[c].first <= origin + middle[x]; ++c) lit = want.list[c].second;
          if (lit && want_first < 0) want_first = x;
          ASSERT_EQ(((row[x / 8] >> (7 - x % 8)) & 1) != 0, lit) << "dot " << x << " step " << step;
        }
        EXPECT_EQ(first, want_first);
      }
      Time rise = 0, fall = 0, want_rise = kNever, want_fall = kNever;
      got.edges(rise, fall);
      bool l = want.at_start;
      for (const auto& [at, v] : want.list) {
        if (v != l && v && want_rise == kNever) want_rise = at;
        if (v != l && !v) want_fall = at;
        l = v;
      }
      EXPECT_EQ(rise, want_rise);
      EXPECT_EQ(fall, want_fall);
    };
    expect_as_changes(track, changes, random() % (2 * kDot));

    const Time at = random() % (t + kDot);
    PixelTrack next;
    track.split(at, next);
    Changes before, after;
    before.at_start = after.at_start = changes.at_start;
    for (const auto& c : changes.list) {
      (c.first < at ? before : after).list.push_back(c);
      if (c.first < at) after.at_start = c.second;
    }
    expect_as_changes(track, before, 0);
    expect_as_changes(next, after, at);
  }
}

// A track as constructed is empty and dark, as after clear(false), and takes
// pieces at once.
TEST(PixelTrack, ANewTrackIsEmptyAndDarkAndTakesPieces) {
  PixelTrack track;
  EXPECT_TRUE(track.empty());
  EXPECT_FALSE(track.last_level());
  const std::uint8_t bits[] = {0x0F};
  track.add(0, kDot, bits, 8, true, false);
  PixelTrack::Row row{};
  EXPECT_EQ(track.sample(row, 0, dots(kDot / 2), kDot), 0);
  EXPECT_EQ(row[0], 0xF0);
  EXPECT_FALSE(track.last_level());
}
