// The time base, the clock switch and the event scheduler.
#include <gtest/gtest.h>

#include <vector>

#include "board/scheduler.hpp"
#include "board/time.hpp"

using namespace board;

TEST(Clock, ConvertsBothWaysAcrossASwitchFromHsiToPll) {
  Clock c(8'000'000);
  EXPECT_EQ(c.time_of(8), 1 * kMicrosecond);
  c.set_hz(80, 50'000'000);  // 10 us of HSI, then 20 ns a cycle
  EXPECT_EQ(c.time_of(80), 10 * kMicrosecond);
  EXPECT_EQ(c.time_of(130), 11 * kMicrosecond);
  EXPECT_EQ(c.cycle_at(11 * kMicrosecond), 130u);
  EXPECT_EQ(c.cycle_at(5 * kMicrosecond), 40u);  // before the switch
  EXPECT_EQ(c.cycle_at(11 * kMicrosecond + 19'999), 130u);
  EXPECT_EQ(c.first_cycle_at_or_after(11 * kMicrosecond + 1), 131u);
  EXPECT_EQ(c.first_cycle_at_or_after(11 * kMicrosecond), 130u);
  EXPECT_EQ(c.first_cycle_at_or_after(5 * kMicrosecond + 1), 41u);  // before the switch: 8 MHz cycles
  EXPECT_EQ(c.first_cycle_at_or_after(kNever), ~Cycles{0});
}

TEST(Clock, ExactForFrequenciesThatDoNotDivideASecond) {
  Clock c(48'000'000);  // 20833.3 ps a cycle
  EXPECT_EQ(c.time_of(48'000'000), kSecond);
  EXPECT_EQ(c.time_of(1), 20'833u);
  EXPECT_EQ(c.time_of(3), 62'500u);
  EXPECT_EQ(c.first_cycle_at_or_after(20'834), 2u);
  EXPECT_EQ(c.first_cycle_at_or_after(20'833), 1u);
}

TEST(Clock, ListenersHearTheSwitchCycle) {
  Clock c(8'000'000);
  std::vector<Cycles> heard;
  c.on_change([&](Cycles at) { heard.push_back(at); });
  c.set_hz(100, 50'000'000);
  c.set_hz(200, 50'000'000);  // no change
  EXPECT_EQ(heard, std::vector<Cycles>{100});
  EXPECT_THROW(c.set_hz(50, 8'000'000), std::invalid_argument);
}

// An image that switches its clock in a loop: the history stays bounded, and
// the recent switches convert exactly.
TEST(Clock, AClockSwitchedWithoutEndKeepsABoundedHistory) {
  Clock c(8'000'000);
  Cycles at = 0;
  Time t = 0;
  for (int i = 0; i < 100'000; ++i) {
    at += 10;
    t += 10 * (i % 2 ? kSecond / 50'000'000 : kSecond / 8'000'000);  // the segment just ended
    c.set_hz(at, i % 2 ? 8'000'000 : 50'000'000);
  }
  EXPECT_LE(c.segments(), Clock::kKeptSegments);
  EXPECT_EQ(c.time_of(at), t);
  EXPECT_EQ(c.time_of(at + 5), t + 5 * 125'000);  // the last switch went to 8 MHz
  EXPECT_EQ(c.time_of(at - 5), t - 5 * 20'000);   // and the one before to 50 MHz
  EXPECT_EQ(c.cycle_at(t - 5 * 20'000), at - 5);
  EXPECT_EQ(c.time_of(0), c.time_of(1)) << "before the history kept: its start";
}

TEST(Scheduler, FiresInTimeOrderThenScheduleOrderWithNowAtTheEventsTime) {
  Scheduler s;
  std::vector<std::pair<int, Time>> fired;
  Event a([&] { fired.push_back({1, s.now()}); });
  Event b([&] { fired.push_back({2, s.now()}); });
  Event c([&] { fired.push_back({3, s.now()}); });
  s.schedule(a, 300);
  s.schedule(b, 100);
  s.schedule(c, 300);
  EXPECT_EQ(s.next_due(), 100u);
  s.run_until(250);
  EXPECT_EQ(s.now(), 250u);
  s.run_until(1000);
  const std::vector<std::pair<int, Time>> want{{2, 100}, {1, 300}, {3, 300}};
  EXPECT_EQ(fired, want);
  EXPECT_EQ(s.next_due(), kNever);
}

TEST(Scheduler, RescheduleCancelAndChainedEventsWithoutDrift) {
  Scheduler s;
  int ticks = 0;
  Event periodic;
  periodic.set_action([&] {
    ++ticks;
    s.schedule(periodic, periodic.when() + 32 * kMicrosecond);
  });
  Event dropped([&] { FAIL() << "cancelled event fired"; });
  s.schedule(periodic, 32 * kMicrosecond);
  s.schedule(dropped, 10);
  s.schedule(dropped, 20);  // moved, still one entry
  s.cancel(dropped);
  EXPECT_FALSE(dropped.scheduled());
  s.run_until(32 * kMicrosecond * 1000 + 5);
  EXPECT_EQ(ticks, 1000);
  EXPECT_EQ(periodic.when(), 32 * kMicrosecond * 1001);
  {
    Event gone([] {});
    s.schedule(gone, s.now() + 1);
  }  // destroyed while scheduled: leaves the queue
  s.run_until(s.now() + 10);
  EXPECT_EQ(s.next_due(), periodic.when());
}

TEST(Scheduler, AnEarlierEventIsAnnouncedAndAPastTimeFiresNow) {
  Scheduler s;
  std::vector<Time> earlier;
  s.on_earlier([&](Time t) { earlier.push_back(t); });
  Event a([] {}), b([] {});
  s.schedule(a, 500);
  s.schedule(b, 900);
  s.schedule(b, 400);
  EXPECT_EQ(earlier, (std::vector<Time>{500, 400}));
  s.run_until(450);
  Time seen = 0;
  Event late([&] { seen = s.now(); });
  s.schedule(late, 10);  // in the past
  s.run_until(460);
  EXPECT_EQ(seen, 450u);  // at the time it was scheduled
}
