// The keyboard controller: PS2_Task's transitions, and whole exchanges with
// the simulated keyboard.
#include "tests/firmware/ps2_fixture.hpp"

namespace {

using hw_host::keyboard_state_name;

class Ps2Controller : public Ps2BenchTest {
 protected:
  void SetUp() override {
    Ps2BenchTest::SetUp();
    kbd().set_answering(false);  // the test plays the keyboard's answers
  }
};

TEST_F(Ps2Controller, EveryByteClassInEveryState) {
  // In the command states the LED command for Caps Lock is outstanding.
  const struct {
    PS2_States from;
    uint8_t byte;
    PS2_States to;
    Bytes to_keyboard;
    Bytes to_host;
  } cases[] = {
      {PS2_UNKNOWN, 0xFF, PS2_UNKNOWN, {PS2_CMD_RESET}, {}},
      {PS2_UNKNOWN, 0xAA, PS2_KBD_RDY, {}, {}},
      {PS2_UNKNOWN, 0xFA, PS2_UNKNOWN, {}, {}},  // the reset's acknowledge: wait for the self-test
      {PS2_UNKNOWN, 0xFE, PS2_KBD_RDY, {}, {}},
      {PS2_UNKNOWN, 0x1C, PS2_KBD_RDY, {}, {'a'}},
      {PS2_KBD_RDY, 0xFF, PS2_UNKNOWN, {PS2_CMD_RESET}, {}},
      {PS2_KBD_RDY, 0xAA, PS2_KBD_RDY, {}, {}},
      {PS2_KBD_RDY, 0xFA, PS2_KBD_RDY, {}, {}},
      {PS2_KBD_RDY, 0xFE, PS2_KBD_RDY, {}, {}},
      {PS2_KBD_RDY, 0x1C, PS2_KBD_RDY, {}, {'a'}},
      {PS2_CMD, 0xFF, PS2_UNKNOWN, {PS2_CMD_RESET}, {}},
      {PS2_CMD, 0xAA, PS2_KBD_RDY, {}, {}},
      {PS2_CMD, 0xFA, PS2_CMD_ACK, {0x04}, {}},
      {PS2_CMD, 0xFE, PS2_CMD, {PS2_KBD_CMD_LED}, {}},
      {PS2_CMD, 0x1C, PS2_UNKNOWN, {}, {}},
      {PS2_CMD_ACK, 0xFF, PS2_UNKNOWN, {PS2_CMD_RESET}, {}},
      {PS2_CMD_ACK, 0xAA, PS2_KBD_RDY, {}, {}},
      {PS2_CMD_ACK, 0xFA, PS2_KBD_RDY, {}, {}},
      {PS2_CMD_ACK, 0xFE, PS2_UNKNOWN, {}, {}},
      {PS2_CMD_ACK, 0x1C, PS2_UNKNOWN, {}, {}},
  };
  for (const auto& c : cases) {
    TearDown();
    SetUp();
    PS2_Fsm.State = c.from;
    PS2_Cmd = PS2_KBD_CMD_LED;
    PS2_Cmd_Arg = 0x04;
    const Bytes host = feed({c.byte});
    const std::string what = std::string(keyboard_state_name(c.from)) + " + " + std::to_string(c.byte);
    EXPECT_STREQ(keyboard_state_name(PS2_Fsm.State), keyboard_state_name(c.to)) << what;
    EXPECT_EQ(kbd().received(), c.to_keyboard) << what;
    EXPECT_EQ(host, c.to_host) << what;
  }
}

TEST_F(Ps2Controller, ErrorAndSelfTestLeaveTheLockBitsAndPendingPrefixes) {
  Modifiers = CAPSLOCK_MODIFIER | NUMLOCK_MODIFIER | EXTEND_MODIFIER;
  PS2_Fsm.State = PS2_KBD_RDY;
  feed({0xFF, 0xFA, 0xAA});
  EXPECT_EQ(Modifiers, CAPSLOCK_MODIFIER | NUMLOCK_MODIFIER | EXTEND_MODIFIER);
  EXPECT_EQ(kbd().received(), Bytes{PS2_CMD_RESET}) << "nothing sends the LED state again";
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

TEST_F(Ps2Controller, SelfTestReportDuringACommandForgetsIt) {
  PS2_Fsm.State = PS2_CMD;
  PS2_Cmd = PS2_KBD_CMD_LED;
  // 0xAA ends the command; the late acknowledge is then a scan byte and sends
  // nothing; the next key is typed.
  EXPECT_EQ(feed({0xAA, 0xFA, 0x1C, 0xF0, 0x1C}), Bytes{'a'});
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
  EXPECT_TRUE(kbd().received().empty());
}

TEST_F(Ps2Controller, AScanByteDuringACommandIsLostAndTheNextIsAKey) {
  PS2_Fsm.State = PS2_CMD;
  EXPECT_EQ(feed({0x1C, 0x32}), Bytes{'b'});
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

TEST_F(Ps2Controller, ResendsAreNotLimited) {
  PS2_Update_LED(CAPSLOCK_MODIFIER);
  feed({0xFE, 0xFE, 0xFE, 0xFA, 0xFA});
  EXPECT_EQ(kbd().received(), (Bytes{0xED, 0xED, 0xED, 0xED, 0x04}));
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

// --- Whole exchanges with a keyboard that answers

using Ps2Exchange = Ps2BenchTest;

TEST_F(Ps2Exchange, KeyboardPoweringUpLaterReportsItsSelfTest) {
  kbd().power_on();
  settle();
  EXPECT_EQ(kbd().sent(), Bytes{0xAA});
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
  EXPECT_TRUE(kbd().received().empty());
}

TEST_F(Ps2Exchange, KeyboardAlreadyRunningIsReadyAtTheFirstScanCode) {
  type("a");
  settle();
  EXPECT_EQ(bench().serial, Bytes{'a'});
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

TEST_F(Ps2Exchange, CapsLockRunsTheLedCommand) {
  type("CapsLock");
  settle();
  EXPECT_EQ(kbd().received(), (Bytes{PS2_KBD_CMD_LED, PS2_KBD_LED_CAPS}));
  EXPECT_EQ(kbd().leds(), PS2_KBD_LED_CAPS);
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
  EXPECT_EQ(Modifiers, CAPSLOCK_MODIFIER);
  // The keyboard answered before it sent Caps Lock's release.
  EXPECT_EQ(kbd().sent(), (Bytes{0x58, 0xFA, 0xFA, 0xF0, 0x58}));
  type("NumLock ScrollLock a");
  settle();
  EXPECT_EQ(kbd().leds(), PS2_KBD_LED_CAPS | PS2_KBD_LED_NUM | PS2_KBD_LED_SCROLL);
  EXPECT_EQ(bench().serial, Bytes{'A'});
}

TEST_F(Ps2Exchange, AResendRequestGetsTheCommandAgain) {
  kbd().misread_next_host_frame();
  type("CapsLock");
  settle();
  // The keyboard read 0xEC with a bad parity and asked again.
  EXPECT_EQ(kbd().received(), (Bytes{0xEC, PS2_KBD_CMD_LED, PS2_KBD_LED_CAPS}));
  EXPECT_EQ(kbd().sent(), (Bytes{0x58, 0xFE, 0xFA, 0xFA, 0xF0, 0x58}));
  EXPECT_EQ(kbd().leds(), PS2_KBD_LED_CAPS);
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

TEST_F(Ps2Exchange, AFaultyFrameResetsTheKeyboardOnceAndItsSelfTestCompletes) {
  kbd().send(0x1C, {.bad_parity = true});
  type("b");
  settle();
  // One reset; its acknowledge is ignored, so the self-test runs to its end.
  EXPECT_EQ(kbd().received(), Bytes{PS2_CMD_RESET});
  EXPECT_EQ(kbd().sent(), (Bytes{0x1C, 0xFA, 0xAA, 0x32, 0xF0, 0x32}));
  EXPECT_EQ(bench().serial, Bytes{'b'});
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

TEST_F(Ps2Exchange, TheKeyboardsOwnErrorCodeResetsItToo) {
  kbd().send(0xFF);
  settle();
  EXPECT_EQ(kbd().received(), Bytes{PS2_CMD_RESET});
  EXPECT_EQ(PS2_Fsm.State, PS2_KBD_RDY);
}

}  // namespace
