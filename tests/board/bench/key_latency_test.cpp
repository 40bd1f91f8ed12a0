// Keystroke latency on the terminal's image: one sample for each key that
// sends something, from its frame's last falling clock edge to the start bit
// of its first byte; none for a byte that waits behind an earlier key's.
#include <gtest/gtest.h>

#include <string>

#include "board/bench/key_latency.hpp"
#include "board/bench/rig.hpp"
#include "board/elf_image.hpp"

using namespace board;
using namespace board::bench;

namespace {

struct Bench {
  Rig rig;
  KeyLatency latency{rig};
  explicit Bench(std::uint32_t baud)
      : rig(load_elf_file(std::string(SCANLINE_BINARY_DIR) + "/firmware.elf"), options(baud)) {}
  static RigOptions options(std::uint32_t baud) {
    RigOptions o;
    o.baud = baud;
    o.keyboard_self_test = false;
    o.profile = false;
    return o;
  }
  void run_until_quiet() {
    bool quiet = false;
    rig.run_until_quiet([&] { return !rig.keyboard().idle() || rig.serial().receiving(); }, 5 * kMillisecond,
                        2 * kSecond, &quiet);
    ASSERT_TRUE(quiet);
  }
};

}  // namespace

TEST(KeyLatency, OneSampleForEachKeyThatSends) {
  Bench b(115200);
  ASSERT_TRUE(b.rig.keyboard().type("a Shift+b F1 CapsLock"));
  b.run_until_quiet();
  // 'a', 'B', and F1's sequence; Shift and Caps Lock send nothing to the host.
  EXPECT_EQ(b.rig.serial().received(), (std::vector<std::uint8_t>{'a', 'B', 0x1B, '1'}));
  const std::vector<Time> s = b.latency.samples();
  ASSERT_EQ(s.size(), 3u);
  // The byte is taken on the last falling edge, 40 us before the keyboard lets
  // the clock go; measured from the frame's start it would exceed 800 us.
  for (const Time t : s) {
    EXPECT_GT(t, 0u);
    EXPECT_LT(t, 200 * kMicrosecond);
  }
  const KeyLatency::Stats st = b.latency.stats();
  EXPECT_EQ(st.count, 3u);
  EXPECT_EQ(st.worst, *std::max_element(s.begin(), s.end()));
  EXPECT_EQ(st.mean, (s[0] + s[1] + s[2]) / 3);
}

// At 9600 baud F1's two bytes take 2 ms; three F1 frames 1.4 ms apart queue
// their bytes behind each other. Only the first finds the line idle.
TEST(KeyLatency, AByteQueuedBehindAnEarlierKeysIsNoSample) {
  Bench b(9600);
  b.rig.run_until(20 * kMillisecond);  // the serial port set up
  for (int i = 0; i < 3; i++) b.rig.keyboard().send(0x05);
  b.run_until_quiet();
  EXPECT_EQ(b.rig.serial().received().size(), 6u);
  const std::vector<Time> s = b.latency.samples();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_LT(s[0], 200 * kMicrosecond);
}

// A keyboard that goes on sending (frames that make no byte on the line):
// the matching holds a frame or two, never the run's history, and still has
// the key's sample.
TEST(KeyLatency, HoldsNoHistory) {
  Bench b(115200);
  b.rig.run_until(20 * kMillisecond);  // the serial port set up
  ASSERT_TRUE(b.rig.keyboard().type("a"));
  b.run_until_quiet();
  for (int i = 0; i < 2000; ++i) b.rig.keyboard().send(0xF0);  // releases: frames that send nothing
  b.rig.run_until(b.rig.board().now() + 3 * kSecond);
  EXPECT_LT(b.latency.held(), 10u);
  EXPECT_EQ(b.latency.stats().count, 1u);
}
