// The keyboard as a device on its two lines: its frames and their faults, the
// host's frames, commands, the self-test, the bytes of keys. The lines here
// are two wired-AND levels with the test as the host on the other side.
#include "common/ps2_keyboard_model.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/ps2_test_host.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using scanline::kPs2Microsecond;
using scanline::Ps2Time;
using scanline::Ps2Timing;

// The two lines with their pull-ups, the keyboard on one side, the test on the
// other; the keyboard is running already. Time goes in whole microseconds.
class Lines : public Ps2TestHost, private scanline::Ps2Wire {
 public:
  struct Change {
    uint64_t us;
    bool clock, data;  // levels after the change
  };

  Lines() : kbd(static_cast<scanline::Ps2Wire&>(*this)) { kbd.power_on(0, false); }

  scanline::Ps2KeyboardModel kbd;
  std::vector<Change> trace;

  void pins(bool clock, bool data) override {
    host_clock_ = clock;
    host_data_ = data;
    update();
  }
  void advance(uint32_t us) override {
    const Ps2Time end = now_ + us * kPs2Microsecond;
    while (wake_ <= end) {
      now_ = std::max(now_, wake_);
      wake_ = scanline::kPs2Never;
      kbd.wake();
    }
    now_ = end;
  }
  bool clock() const override { return clock_; }
  bool data() const override { return data_; }
  uint64_t now_us() const { return now_ / kPs2Microsecond; }

  void run_until_idle() {
    ASSERT_TRUE(wait_for([&] { return kbd.idle(); }, 5'000'000));
  }
  void type(const char* script) {
    scanline::ScriptError error;
    ASSERT_TRUE(kbd.type(script, &error)) << error.message;
  }
  // A key held for `us`: the script's hold:KEY:TIME.
  void hold(const char* key, uint32_t us) {
    type(("hold:" + std::string(key) + ":" + std::to_string(us / 1000) + "ms").c_str());
  }
  void command(uint8_t byte, uint8_t argument) {
    ASSERT_TRUE(host_send(byte));
    run_until_idle();
    ASSERT_TRUE(host_send(argument));
    run_until_idle();
  }
  // The bytes sent from the `from`-th on.
  Bytes sent_from(size_t from) const { return Bytes(kbd.sent().begin() + static_cast<long>(from), kbd.sent().end()); }
  // Falling clock edges so far: their times, and the data level at each.
  std::vector<Change> falls() const {
    std::vector<Change> f;
    bool clock = true;
    for (const auto& c : trace) {
      if (clock && !c.clock) f.push_back(c);
      clock = c.clock;
    }
    return f;
  }

 private:
  void pull(bool clock_low, bool data_low) override {
    kbd_clock_ = !clock_low;
    kbd_data_ = !data_low;
    update();
  }
  bool clock_level() const override { return clock_; }
  bool data_level() const override { return data_; }
  Ps2Time now() const override { return now_; }
  void wake_at(Ps2Time at) override { wake_ = at; }

  void update() {
    const bool clock = kbd_clock_ && host_clock_, data = kbd_data_ && host_data_;
    if (clock == clock_ && data == data_) return;
    const bool clock_moved = clock != clock_;
    clock_ = clock;
    data_ = data;
    trace.push_back({now_us(), clock, data});
    if (clock_moved) kbd.clock_changed(clock);
  }

  Ps2Time now_ = 0, wake_ = scanline::kPs2Never;
  bool kbd_clock_ = true, kbd_data_ = true, host_clock_ = true, host_data_ = true;
  bool clock_ = true, data_ = true;
};

TEST(Ps2KeyboardModel, FaultsInItsFrames) {
  const struct {
    const char* what;
    scanline::FrameFault fault;
    size_t edges;
    uint16_t stop_and_parity;  // data levels at edges 10 and 11, as bits 1 and 0
  } cases[] = {
      {"sound", {}, 11, 0b01},
      {"wrong parity", {.bad_parity = true}, 11, 0b11},
      {"stop bit 0", {.bad_stop = true}, 11, 0b00},
      {"cut short", {.edges = 4}, 4, 0},
  };
  for (const auto& c : cases) {
    Lines l;
    l.kbd.send(0x1C, c.fault);
    l.run_until_idle();
    const auto falls = l.falls();
    ASSERT_EQ(falls.size(), c.edges) << c.what;
    if (c.edges == 11) {
      EXPECT_EQ(falls[9].data * 2 + falls[10].data, c.stop_and_parity) << c.what;
    }
    EXPECT_TRUE(l.clock() && l.data()) << c.what;
    EXPECT_EQ(l.kbd.sent(), c.edges == 11 ? Bytes{0x1C} : Bytes{}) << c.what << ": a whole frame counts as sent";
  }
}

TEST(Ps2KeyboardModel, PausesInTheMiddleOfAFrameAndHoldsTheClock) {
  Lines l;
  l.kbd.send(0x1C, {.pause_after = 3, .pause_us = 1000});
  l.kbd.hold_clock(5000);
  l.run_until_idle();
  std::vector<uint64_t> falls, rises;
  bool clock = true;
  for (const auto& t : l.trace) {
    if (clock && !t.clock) falls.push_back(t.us);
    if (!clock && t.clock) rises.push_back(t.us);
    clock = t.clock;
  }
  ASSERT_EQ(falls.size(), 12u);
  EXPECT_EQ(falls[3] - falls[2], Ps2Timing::kBitUs + 1000);
  EXPECT_EQ(rises[11] - falls[11], 5000u);
}

TEST(Ps2KeyboardModel, AnswersCommandsAsAKeyboardDoes) {
  const struct {
    const char* what;
    Bytes commands;
    Bytes answers;
    uint8_t leds;
    uint8_t typematic = scanline::KeyboardLogic::kTypematicDefault;
  } cases[] = {
      {"LEDs", {0xED, 0x07}, {0xFA, 0xFA}, 0x07},
      {"LEDs kept over other commands", {0xED, 0x04, 0xF4, 0xEE}, {0xFA, 0xFA, 0xFA, 0xEE}, 0x04},
      {"a command in place of the argument", {0xED, 0xF4}, {0xFA, 0xFA}, 0x00},
      {"reset: acknowledge, then the self-test report", {0xED, 0x02, 0xFF}, {0xFA, 0xFA, 0xFA, 0xAA}, 0x00},
      {"resend repeats the last byte", {0xEE, 0xFE}, {0xEE, 0xEE}, 0x00},
      {"identify", {0xF2}, {0xFA, 0xAB, 0x83}, 0x00},
      {"typematic rate and delay", {0xF3, 0x7F}, {0xFA, 0xFA}, 0x00, 0x7F},
      {"reset restores the typematic default", {0xF3, 0x00, 0xFF}, {0xFA, 0xFA, 0xFA, 0xAA}, 0x00},
      {"so does set-defaults", {0xF3, 0x00, 0xF6}, {0xFA, 0xFA, 0xFA}, 0x00},
  };
  for (const auto& c : cases) {
    Lines l;
    for (uint8_t cmd : c.commands) {
      ASSERT_TRUE(l.host_send(cmd)) << c.what;
      l.run_until_idle();
    }
    EXPECT_EQ(l.kbd.received(), c.commands) << c.what;
    EXPECT_EQ(l.kbd.sent(), c.answers) << c.what;
    EXPECT_EQ(l.kbd.leds(), c.leds) << c.what;
    EXPECT_EQ(l.kbd.typematic(), c.typematic) << c.what;
  }
}

// A frame from the host that the keyboard does not take: it asks for a frame
// with a bad parity bit again, and, told to, it misreads one or keeps silent.
TEST(Ps2KeyboardModel, HostFramesItDoesNotTake) {
  const struct {
    const char* what;
    bool bad_parity, misread, silent;
    Bytes received, sent;
  } cases[] = {
      {"bad parity", true, false, false, {0xED}, {0xFE}},
      {"a data bit misread", false, true, false, {0xEC}, {0xFE}},
      {"not answering", false, false, true, {0xED}, {}},
  };
  for (const auto& c : cases) {
    Lines l;
    if (c.misread) l.kbd.misread_next_host_frame();
    l.kbd.set_answering(!c.silent);
    ASSERT_TRUE(l.host_send(0xED, c.bad_parity)) << c.what << ": acknowledged all the same";
    l.run_until_idle();
    EXPECT_EQ(l.kbd.received(), c.received) << c.what;
    EXPECT_EQ(l.kbd.sent(), c.sent) << c.what;
    EXPECT_FALSE(l.kbd.awaiting_argument()) << c.what;
  }
  // The misread is one frame's only.
  Lines l;
  l.kbd.misread_next_host_frame();
  ASSERT_TRUE(l.host_send(0xED));
  l.run_until_idle();
  ASSERT_TRUE(l.host_send(0xED));
  l.run_until_idle();
  EXPECT_EQ(l.kbd.sent(), (Bytes{0xFE, 0xFA}));
  EXPECT_TRUE(l.kbd.awaiting_argument());
}

TEST(Ps2KeyboardModel, SelfTestTakesItsTime) {
  Lines l;
  ASSERT_TRUE(l.host_send(0xFF));
  const uint64_t start = l.now_us();
  ASSERT_TRUE(l.wait_for([&] { return l.kbd.sent().size() == 2; }, 1'000'000));
  EXPECT_GE(l.now_us() - start, Ps2Timing::kSelfTestUs);
  EXPECT_EQ(l.kbd.sent(), (Bytes{0xFA, 0xAA}));
}

TEST(Ps2KeyboardModel, SelfTestAtPowerOnComesBeforeTheScriptAndTurnsTheLedsOff) {
  Lines l;
  ASSERT_TRUE(l.host_send(0xED));
  ASSERT_TRUE(l.host_send(0x02));
  l.run_until_idle();
  ASSERT_EQ(l.kbd.leds(), 0x02);
  l.type("x");
  l.kbd.power_on(l.now_us() * kPs2Microsecond, true);
  EXPECT_EQ(l.kbd.leds(), 0x00);
  const Bytes answers = l.kbd.sent();
  l.advance(Ps2Timing::kSelfTestUs - 1);
  EXPECT_EQ(l.kbd.sent(), answers) << "nothing during the self-test";
  l.run_until_idle();
  EXPECT_EQ(Bytes(l.kbd.sent().begin() + static_cast<long>(answers.size()), l.kbd.sent().end()),
            (Bytes{0xAA, 0x22, 0xF0, 0x22}));
}

TEST(Ps2KeyboardModel, AnswersACommandBeforeTheNextKeyAndHoldsKeysForAnArgument) {
  Lines l;
  l.type("a b");
  ASSERT_TRUE(l.wait_for([&] { return l.kbd.sent().size() == 1; }));
  ASSERT_TRUE(l.host_send(0xED));
  // Its answer comes before a's release; then the keys wait for the argument.
  ASSERT_TRUE(l.wait_for([&] { return l.kbd.sent().size() == 2; }));
  l.advance(100'000);
  EXPECT_EQ(l.kbd.sent(), (Bytes{0x1C, 0xFA}));
  ASSERT_TRUE(l.host_send(0x00));
  l.run_until_idle();
  EXPECT_EQ(l.kbd.sent(), (Bytes{0x1C, 0xFA, 0xFA, 0xF0, 0x1C, 0x32, 0xF0, 0x32}));
}

TEST(Ps2KeyboardModel, WaitsWhileTheHostInhibitsAndSendsAnInterruptedFrameAgain) {
  Lines l;
  l.pins(false, true);  // inhibit
  l.kbd.send(0x1C);
  l.advance(5000);
  EXPECT_TRUE(l.kbd.sent().empty());
  l.pins(true, true);
  ASSERT_TRUE(l.wait_for([&] { return l.falls().size() == 1 + 4 && l.clock(); }));
  l.pins(false, true);  // inhibit again, in the middle of the frame
  l.advance(1000);
  l.pins(true, true);
  l.run_until_idle();
  EXPECT_EQ(l.kbd.sent(), Bytes{0x1C});
  EXPECT_EQ(l.falls().size(), 1u + 4u + 1u + 11u) << "host, four of the first try, host, a whole frame";
  EXPECT_EQ(l.kbd.inhibited_frames(), 1u);
}

TEST(Ps2KeyboardModel, KeysBecomeTheBytesOfARealKeyboard) {
  const struct {
    const char* script;
    uint8_t leds;  // set with the LED command first
    Bytes bytes;
  } cases[] = {
      {"a", 0, {0x1C, 0xF0, 0x1C}},
      {"A", 0, {0x12, 0x1C, 0xF0, 0x1C, 0xF0, 0x12}},
      {"Shift+A", 0, {0x12, 0x1C, 0xF0, 0x1C, 0xF0, 0x12}},
      {"RCtrl+c", 0, {0xE0, 0x14, 0x21, 0xF0, 0x21, 0xE0, 0xF0, 0x14}},
      {"Up", 0, {0xE0, 0x75, 0xE0, 0xF0, 0x75}},
      {"Up", 0x02, {0xE0, 0x12, 0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0xF0, 0x12}},
      {"Shift+Up", 0, {0x12, 0xE0, 0xF0, 0x12, 0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0x12, 0xF0, 0x12}},
      {"Shift+Up", 0x02, {0x12, 0xE0, 0xF0, 0x12, 0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0x12, 0xF0, 0x12}},
      {"RShift+Delete", 0, {0x59, 0xE0, 0xF0, 0x59, 0xE0, 0x71, 0xE0, 0xF0, 0x71, 0xE0, 0x59, 0xF0, 0x59}},
      {"KP/", 0x02, {0xE0, 0x4A, 0xE0, 0xF0, 0x4A}},
      {"Shift+KP/", 0, {0x12, 0xE0, 0xF0, 0x12, 0xE0, 0x4A, 0xE0, 0xF0, 0x4A, 0xE0, 0x12, 0xF0, 0x12}},
      {"KP8", 0x02, {0x75, 0xF0, 0x75}},
      {"PrintScreen", 0, {0xE0, 0x12, 0xE0, 0x7C, 0xE0, 0xF0, 0x7C, 0xE0, 0xF0, 0x12}},
      {"Ctrl+PrintScreen", 0, {0x14, 0xE0, 0x7C, 0xE0, 0xF0, 0x7C, 0xF0, 0x14}},
      {"Pause", 0, {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77}},
      {"Ctrl+Pause", 0, {0x14, 0xE0, 0x7E, 0xE0, 0xF0, 0x7E, 0xF0, 0x14}},
      {"1C F0 0x1c", 0, {0x1C, 0xF0, 0x1C}},
  };
  for (const auto& c : cases) {
    Lines l;
    if (c.leds) {
      ASSERT_TRUE(l.host_send(0xED));
      l.run_until_idle();
      ASSERT_TRUE(l.host_send(c.leds));
      l.run_until_idle();
    }
    const size_t before = l.kbd.sent().size();
    l.type(c.script);
    l.run_until_idle();
    EXPECT_EQ(Bytes(l.kbd.sent().begin() + static_cast<long>(before), l.kbd.sent().end()), c.bytes)
        << c.script << " with LEDs " << int(c.leds);
  }
}

// A key held repeats its make code after the typematic delay, at the rate, as
// the host set them with 0xF3; the power-on default is 500 ms and 10.9 a
// second. The delay runs from the press, so the make and the first repeat
// (frames of one length) end exactly a delay apart, and the repeats a period.
TEST(Ps2KeyboardModel, AKeyHeldRepeatsAtTheTypematicRateSetByTheHost) {
  using L = scanline::KeyboardLogic;
  const struct {
    const char* what;
    int argument;  // -1: the power-on default
    uint32_t delay_us, period_us;
  } cases[] = {
      {"power-on default", -1, 500'000, 91'740},
      {"fastest, shortest delay", 0x00, 250'000, 33'360},
      {"slowest, longest delay", 0x7F, 1'000'000, 500'400},
  };
  for (const auto& c : cases) {
    Lines l;
    if (c.argument >= 0) l.command(0xF3, static_cast<uint8_t>(c.argument));
    ASSERT_EQ(L::typematic_delay_us(l.kbd.typematic()), c.delay_us) << c.what;
    ASSERT_EQ(L::typematic_period_us(l.kbd.typematic()), c.period_us) << c.what;
    const size_t from = l.kbd.transfers().size();
    // Held past the third repeat by half a period.
    l.hold("a", c.delay_us + 2 * c.period_us + c.period_us / 2);
    l.run_until_idle();
    const std::vector<scanline::Ps2KeyboardModel::Transfer> t(l.kbd.transfers().begin() + static_cast<long>(from),
                                                              l.kbd.transfers().end());
    ASSERT_EQ(t.size(), 6u) << c.what << ": the make, three repeats, the break";
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(t[i].byte, 0x1C) << c.what << " frame " << i;
    EXPECT_EQ(t[1].at - t[0].at, Ps2Time{c.delay_us} * kPs2Microsecond) << c.what;
    EXPECT_EQ(t[2].at - t[1].at, Ps2Time{c.period_us} * kPs2Microsecond) << c.what;
    EXPECT_EQ(t[3].at - t[2].at, Ps2Time{c.period_us} * kPs2Microsecond) << c.what;
    EXPECT_EQ(t[4].byte, 0xF0) << c.what;
  }
}

TEST(Ps2KeyboardModel, WhatRepeats) {
  const auto press = [](Lines& l, const char* key, bool make) {
    l.kbd.perform(
        {make ? scanline::KeyAction::Kind::Press : scanline::KeyAction::Kind::Release, scanline::find_key(key)});
  };
  const struct {
    const char* what;
    std::function<void(Lines&)> keys;
    uint8_t leds;
    Bytes bytes;
  } cases[] = {
      {"a grey key repeats its code alone, without the fake shift of its make",
       [](Lines& l) { l.hold("Up", 550'000); },
       0x02,
       {0xE0, 0x12, 0xE0, 0x75, 0xE0, 0x75, 0xE0, 0xF0, 0x75, 0xE0, 0xF0, 0x12}},
      {"Print Screen repeats E0 7C",
       [](Lines& l) { l.hold("PrintScreen", 550'000); },
       0,
       {0xE0, 0x12, 0xE0, 0x7C, 0xE0, 0x7C, 0xE0, 0xF0, 0x7C, 0xE0, 0xF0, 0x12}},
      {"Pause never repeats",
       [](Lines& l) { l.hold("Pause", 1'000'000); },
       0,
       {0xE1, 0x14, 0x77, 0xE1, 0xF0, 0x14, 0xF0, 0x77}},
      {"only the last key pressed; the one still held does not take it back",
       [&](Lines& l) {
         press(l, "a", true);
         l.kbd.wait(550'000);    // a repeats once
         l.hold("b", 550'000);   // b once, a not at all
         l.kbd.wait(1'000'000);  // a held alone: no repeat
         press(l, "a", false);
       },
       0,
       {0x1C, 0x1C, 0x32, 0x32, 0xF0, 0x32, 0xF0, 0x1C}},
      {"a key tapped does not repeat, however long the keyboard waits after it",
       [](Lines& l) {
         l.type("a");
         l.kbd.wait(2'000'000);
       },
       0,
       {0x1C, 0xF0, 0x1C}},
  };
  for (const auto& c : cases) {
    Lines l;
    if (c.leds) l.command(0xED, c.leds);
    const size_t from = l.kbd.sent().size();
    c.keys(l);
    l.run_until_idle();
    EXPECT_EQ(l.sent_from(from), c.bytes) << c.what;
  }
}

// A repeat that falls due while the host holds the clock goes once the host
// lets go, and the next a period after that: the repeats missed are skipped,
// not sent in a burst. Held for a second, the key repeats six times unhindered;
// with the three due at 500, 592 and 683 ms held back, four times.
TEST(Ps2KeyboardModel, RepeatsTheHostHeldBackAreSkipped) {
  Lines l;
  l.hold("a", 1'000'000);
  ASSERT_TRUE(l.wait_for([&] { return l.kbd.sent().size() == 1; }));
  l.advance(400'000);
  l.pins(false, true);  // inhibit through the repeats due at 500, 592 and 683 ms
  l.advance(300'000);
  l.pins(true, true);
  const uint64_t released = l.now_us();
  l.run_until_idle();
  ASSERT_EQ(l.kbd.sent(), (Bytes{0x1C, 0x1C, 0x1C, 0x1C, 0x1C, 0xF0, 0x1C}));
  const auto& t = l.kbd.transfers();
  EXPECT_LT(t[1].at / kPs2Microsecond - released, 1'000u) << "the repeat due goes at once";
  EXPECT_EQ(t[2].at - t[1].at, Ps2Time{91'740} * kPs2Microsecond);
}

TEST(Ps2KeyboardModel, AWaitInTheScriptHoldsTheNextKeyBackByItsTime) {
  // From the end of the first key's last frame to the end of the second key's
  // first frame, with and without a wait between them.
  const auto gap = [](const char* script) {
    Lines l;
    l.type(script);
    l.run_until_idle();
    const auto& t = l.kbd.transfers();
    EXPECT_EQ(t.size(), 6u) << script;
    return t.size() == 6 ? t[3].at - t[2].at : 0;
  };
  EXPECT_EQ(gap("a wait:50ms b") - gap("a b"), 50'000 * kPs2Microsecond);
  EXPECT_EQ(gap("a wait:1.5s b") - gap("a b"), 1'500'000 * kPs2Microsecond);
}

}  // namespace

// A keyboard made to send for a long time keeps a bounded record of its
// frames: the first ones and the count; a listener hears each.
TEST(Ps2KeyboardModel, ItsRecordsAreBounded) {
  Lines l;
  std::uint64_t heard = 0;
  const std::size_t id = l.kbd.on_transfer([&](const scanline::Ps2KeyboardModel::Transfer& t) { heard += t.to_host; });
  const std::size_t n = scanline::Ps2KeyboardModel::kKeptEvents + 100;
  for (std::size_t i = 0; i < n; ++i) l.kbd.send(0x1C);
  ASSERT_TRUE(l.wait_for([&] { return l.kbd.idle(); }, 20'000'000));
  EXPECT_EQ(l.kbd.sent_count(), n);
  EXPECT_EQ(heard, n);
  EXPECT_EQ(l.kbd.sent().size(), scanline::Ps2KeyboardModel::kKeptEvents);
  EXPECT_EQ(l.kbd.transfers().size(), scanline::Ps2KeyboardModel::kKeptEvents);
  l.kbd.remove_transfer_listener(id);
  l.kbd.send(0x1C);
  l.run_until_idle();
  EXPECT_EQ(heard, n) << "heard after its removal";
}
