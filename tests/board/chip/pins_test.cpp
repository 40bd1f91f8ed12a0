// The pin layer: resolution of the parties on a net, jumpers, listeners and
// frames announced ahead of their bits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/chip/pins.hpp"
#include "board/scheduler.hpp"

using namespace board;

namespace {
struct Change {
  Time at;
  Level level;
  bool operator==(const Change&) const = default;
};
}  // namespace

TEST(Pins, ResolutionOfTheChipAndAPartyOutside) {
  struct Case {
    Drive chip, outside;
    Level level;
  };
  const Case cases[] = {
      {Drive::None, Drive::None, Level::Floating}, {Drive::PullUp, Drive::None, Level::High},
      {Drive::None, Drive::PullUp, Level::High},   {Drive::PullDown, Drive::PullUp, Level::Conflict},
      {Drive::PullUp, Drive::Low, Level::Low},     {Drive::Low, Drive::PullUp, Level::Low},
      {Drive::High, Drive::PullDown, Level::High}, {Drive::High, Drive::None, Level::High},
      {Drive::High, Drive::Low, Level::Conflict},  {Drive::None, Drive::High, Level::High},
  };
  Scheduler s;
  for (const Case& c : cases) {
    Pin pin(s, "PA0");
    PinDriver outside(pin, "device", c.outside);
    pin.set_chip_drive(c.chip);
    EXPECT_EQ(pin.level(), c.level) << drive_name(c.chip) << " against " << drive_name(c.outside);
    EXPECT_EQ(pin.high(), c.level == Level::High);
  }
}

TEST(Pins, AShortIsReportedWithItsParties) {
  Scheduler s;
  std::vector<std::string> problems;
  Pin pin(s, "PA2");
  pin.on_problem([&](const Pin& p, std::string_view what) { problems.push_back(p.name() + ": " + std::string(what)); });
  PinDriver strap(pin, "strap to ground", Drive::Low);
  pin.set_chip_drive(Drive::High);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0], "PA2: driven high by the chip (PA2) and low by strap to ground");
}

TEST(Pins, AJumperMakesTwoPinsOneNet) {
  Scheduler s;
  std::vector<Change> seen;
  Pin pa2(s, "PA2"), pa3(s, "PA3");
  pa2.set_chip_drive(Drive::PullUp);
  pa2.on_change([&](Time at, Level l) { seen.push_back({at, l}); });
  pa2.join(pa3);
  pa3.set_chip_drive(Drive::Low);
  EXPECT_EQ(pa2.level(), Level::Low);
  s.run_until(100);
  pa3.set_chip_drive(Drive::High);
  EXPECT_TRUE(pa2.high());
  EXPECT_TRUE(pa3.high());
  EXPECT_EQ(seen, (std::vector<Change>{{0, Level::Low}, {100, Level::High}}));
}

TEST(Pins, ListenersHearChangesAtTheirTimeAndOnlyRealChanges) {
  Scheduler s;
  std::vector<Change> seen;
  Pin pin(s, "PA1");
  PinDriver pullup(pin, "R1", Drive::PullUp);
  PinDriver keyboard(pin, "keyboard");
  pin.on_change([&](Time at, Level l) { seen.push_back({at, l}); });
  s.run_until(1000);
  keyboard.set(Drive::Low);
  keyboard.set(Drive::Low);
  s.run_until(2500);
  pin.set_chip_drive(Drive::Low);  // both low: no change
  keyboard.set(Drive::None);
  pin.set_chip_drive(Drive::None);
  EXPECT_EQ(seen, (std::vector<Change>{{1000, Level::Low}, {2500, Level::High}}));
}

TEST(Pins, AFrameIsAnnouncedAtItsStartAndDeliveredOnTimeToTimedListeners) {
  Scheduler s;
  std::vector<Change> ahead, timed;
  Pin pin(s, "PA7");
  pin.set_chip_drive(Drive::Low);
  pin.on_change([&](Time at, Level l) {
    EXPECT_GE(at, s.now());
    ahead.push_back({at, l});
  });
  pin.on_change_at_time([&](Level l) { timed.push_back({s.now(), l}); });
  s.run_until(1000);
  // 0b1011'0010 MSB first is bits 0,1,0,0,1,1,0,1 in time order.
  const std::uint8_t bits[] = {0b1011'0010};
  pin.chip_frames(s.now(), 40, bits, 8, Drive::Low, Drive::High);
  const std::vector<Change> expected = {
      {1040, Level::High}, {1080, Level::Low}, {1160, Level::High}, {1240, Level::Low}, {1280, Level::High}};
  EXPECT_EQ(ahead, expected);
  EXPECT_TRUE(timed.empty());
  s.run_until(1100);
  EXPECT_EQ(pin.level(), Level::Low);  // bit 2 on the wire
  s.run_until(1170);
  EXPECT_EQ(pin.level(), Level::High);
  s.run_until(2000);
  EXPECT_EQ(timed, expected);
  EXPECT_EQ(pin.level(), Level::High);  // the last bit stays until told otherwise
  pin.set_chip_drive(Drive::Low);
  EXPECT_EQ(ahead.back(), (Change{2000, Level::Low}));
}

TEST(Pins, AChangeDuringAFrameWaitsForItsEndAndIsReported) {
  Scheduler s;
  int problems = 0;
  std::vector<Change> seen;
  Pin pin(s, "PA7");
  pin.on_problem([&](const Pin&, std::string_view) { ++problems; });
  PinDriver other(pin, "probe");
  pin.on_change([&](Time at, Level l) { seen.push_back({at, l}); });
  const std::uint8_t bits[] = {0b10};
  pin.chip_frames(s.now(), 10, bits, 2, Drive::Low, Drive::None);  // open drain: low, then released
  s.run_until(5);
  other.set(Drive::PullUp);
  EXPECT_EQ(pin.level(), Level::Low);  // the announced bit stands
  EXPECT_EQ(problems, 1);
  // Released at 10 with nothing on the net; the pull-up counts from the end (20).
  EXPECT_EQ(seen, (std::vector<Change>{{0, Level::Low}, {10, Level::Floating}, {20, Level::High}}));
  s.run_until(25);
  EXPECT_EQ(pin.level(), Level::High);
}
