// The key script grammar.
#include "common/key_script.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/common/key_actions_text.hpp"

namespace {

std::string parsed(const char* script) {
  std::vector<scanline::KeyAction> actions;
  scanline::ScriptError error;
  if (!scanline::parse_key_script(script, actions, error))
    return "error line " + std::to_string(error.line) + ": " + error.message;
  return key_actions_text(actions);
}

// Text typed as a user would type it (a paste): line breaks as Enter, what no
// key types left out and counted, once a character.
TEST(KeyScript, TextTypedAsKeys) {
  const struct {
    const char* text;
    const char* actions;
    std::size_t left_out;
  } cases[] = {
      {"aB", "+a -a +LShift +b -b -LShift", 0},
      {"x\ny\r\nz\r", "+x -x +Enter -Enter +y -y +Enter -Enter +z -z +Enter -Enter", 0},
      {"\t ", "+Tab -Tab +Space -Space", 0},
      {"caf\xc3\xa9\x01!", "+c -c +a -a +f -f +LShift +1 -1 -LShift", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<scanline::KeyAction> actions;
    EXPECT_EQ(scanline::text_keys(c.text, actions), c.left_out);
    EXPECT_EQ(key_actions_text(actions), c.actions);
  }
}

TEST(KeyScript, Grammar) {
  const struct {
    const char* script;
    const char* actions;
  } cases[] = {
      {"a", "+a -a"},
      {"A", "+LShift +a -a -LShift"},
      {"?", "+LShift +/ -/ -LShift"},
      {"Shift+a", "+Shift +a -a -Shift"},
      {"Shift+A", "+Shift +a -a -Shift"},
      {"Ctrl+c", "+Ctrl +c -c -Ctrl"},
      {"ctrl+alt+delete", "+Ctrl +Alt +Delete -Delete -Alt -Ctrl"},
      {"Ctrl++", "+Ctrl +LShift += -= -LShift -Ctrl"},
      {"+ KP+ Shift+KP+", "+LShift += -= -LShift +KP+ -KP+ +Shift +KP+ -KP+ -Shift"},
      {"F1 f12 Up KP8 CapsLock", "+F1 -F1 +F12 -F12 +Up -Up +KP8 -KP8 +CapsLock -CapsLock"},
      {"1C F0 1c 0xE0 0x7", "=1C =F0 =1C =E0 =07"},
      {"F9 0xF9", "+F9 -F9 =F9"},
      {"\"Hi !\"", "+LShift +h -h -LShift +i -i +Space -Space +LShift +1 -1 -LShift"},
      {"\"a\\\"\\\\\"", "+a -a +LShift +' -' -LShift +\\ -\\"},
      {"a # b c\n  d  # e", "+a -a +d -d"},
      {"a#b", "error line 1: unknown key 'a#b'"},
      {"", ""},
      {"a\n\nFoo", "error line 3: unknown key 'Foo'"},
      {"Foo+a", "error line 1: unknown key 'Foo'"},
      {"Shift+Bar", "error line 1: unknown key 'Bar'"},
      {"0x123", "error line 1: unknown key '0x123'"},
      {"\"abc", "error line 1: unterminated string"},
      {"\"\t\"", "error line 1: no key types the character '\\x09'"},
      // Bytes beyond ASCII (here UTF-8) are escaped, so the message prints whole.
      {"\"caf\xC3\xA9\"", "error line 1: no key types the character '\\xC3'"},
      {"Ctrl+\xC3\xA9", "error line 1: unknown key '\\xC3\\xA9'"},
      {"\xC3\xA9+a", "error line 1: unknown key '\\xC3\\xA9'"},
      {"a wait:2s WAIT:1.25s wait:150ms wait:0.0005s b", "+a -a ~2000000us ~1250000us ~150000us ~500us +b -b"},
      {"wait:3600s", "~3600000000us"},
      {"wait:3601s", "error line 1: 'wait:3601s' is not a wait: write wait:2s or wait:150ms, up to an hour"},
      {"wait:2", "error line 1: 'wait:2' is not a wait: write wait:2s or wait:150ms, up to an hour"},
      {"wait:s", "error line 1: 'wait:s' is not a wait: write wait:2s or wait:150ms, up to an hour"},
      {"wait:-1s", "error line 1: 'wait:-1s' is not a wait: write wait:2s or wait:150ms, up to an hour"},
      {"wait:\xC2\xBDs", "error line 1: 'wait:\\xC2\\xBDs' is not a wait: write wait:2s or wait:150ms, up to an hour"},
      {"hold:a:1s HOLD:Up:0.6s", "+a ~1000000us -a +Up ~600000us -Up"},
      {"hold:A:600ms", "+LShift +a ~600000us -a -LShift"},
      {"hold:Ctrl+c:50ms", "+Ctrl +c ~50000us -c -Ctrl"},
      {"hold:::1s", "+LShift +; ~1000000us -; -LShift"},
      {"hold:a",
       "error line 1: 'hold:a' is not a hold: write hold:KEY:TIME, as hold:a:1s or hold:Up:600ms, up to an hour"},
      {"hold::1s",
       "error line 1: 'hold::1s' is not a hold: write hold:KEY:TIME, as hold:a:1s or hold:Up:600ms, up to an hour"},
      {"hold:a:2",
       "error line 1: 'hold:a:2' is not a hold: write hold:KEY:TIME, as hold:a:1s or hold:Up:600ms, up to an hour"},
      {"hold:1C:1s", "error line 1: 'hold:1C:1s' holds no key: a raw byte is not one"},
      {"hold:Foo:1s", "error line 1: unknown key 'Foo'"},
      {"hold:wait:1s:1s", "error line 1: unknown key 'wait:1s'"},
      {"\x1b[31mX\x07", "error line 1: unknown key '\\x1B[31mX\\x07'"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.script), c.actions) << c.script;
}

TEST(KeyScript, EveryPrintableCharacterHasItsKey) {
  for (char c = ' '; c < 0x7F; ++c) {
    bool shifted = false;
    const scanline::KeyInfo* k = scanline::key_for_char(c, &shifted);
    ASSERT_NE(k, nullptr) << c;
    const bool upper_or_symbol =
        (c >= 'A' && c <= 'Z') || std::string("~!@#$%^&*()_+{}|:\"<>?").find(c) != std::string::npos;
    EXPECT_EQ(shifted, upper_or_symbol) << c;
  }
}

}  // namespace
