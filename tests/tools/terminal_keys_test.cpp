// The bytes a user's terminal sends, read back as keys: each case is what
// xterm, a VT220, rxvt or the Linux console sends for a key, and the keys as
// a key script would press them.
#include "tools/terminal_keys.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/key_actions_text.hpp"

namespace {

using scanline::KeyAction;
using scanline::TerminalKeys;

std::string script(const std::string& text) {
  std::vector<KeyAction> out;
  scanline::ScriptError error;
  EXPECT_TRUE(scanline::parse_key_script(text, out, error)) << text << ": " << error.message;
  return key_actions_text(out);
}

std::string read_keys(const std::string& bytes, TerminalKeys& keys) {
  std::vector<KeyAction> out;
  keys.feed(bytes, out);
  keys.flush(out);
  return key_actions_text(out);
}

TEST(TerminalKeys, SequencesAreTheKeysTheyStandFor) {
  const struct {
    const char* bytes;
    const char* keys;
  } cases[] = {
      {"a", "a"},
      {"A", "LShift+a"},
      {"~", "LShift+`"},
      {" ", "Space"},
      {"\r", "Enter"},
      {"\t", "Tab"},
      {"\x7f", "Backspace"},
      {"\x08", "Backspace"},
      {"\x1b", "Esc"},
      {"\x01", "LCtrl+a"},
      {"\x03", "LCtrl+c"},
      {"\x0a", "LCtrl+j"},
      {"\x1a", "LCtrl+z"},
      {"", "LCtrl+LShift+2"},  // the NUL byte, Ctrl-@
      {"\x1c", "LCtrl+\\"},
      {"\x1e", "LCtrl+LShift+6"},
      {"\x1f", "LCtrl+LShift+-"},
      {"\x1b[A", "Up"},
      {"\x1b[B", "Down"},
      {"\x1b[C", "Right"},
      {"\x1b[D", "Left"},
      {"\x1bOA", "Up"},  // application cursor mode
      {"\x1b[H", "Home"},
      {"\x1b[F", "End"},
      {"\x1bOH", "Home"},
      {"\x1b[1~", "Home"},
      {"\x1b[7~", "Home"},  // rxvt
      {"\x1b[4~", "End"},
      {"\x1b[8~", "End"},
      {"\x1b[2~", "Insert"},
      {"\x1b[3~", "Delete"},
      {"\x1b[5~", "PageUp"},
      {"\x1b[6~", "PageDown"},
      {"\x1bOP", "F1"},
      {"\x1bOS", "F4"},
      {"\x1b[11~", "F1"},  // the VT220's F1-F4
      {"\x1b[14~", "F4"},
      {"\x1b[[A", "F1"},  // the Linux console's
      {"\x1b[[E", "F5"},
      {"\x1b[15~", "F5"},
      {"\x1b[17~", "F6"},
      {"\x1b[21~", "F10"},
      {"\x1b[23~", "F11"},
      {"\x1b[24~", "F12"},
      {"\x1b[1;2A", "LShift+Up"},
      {"\x1b[1;5C", "LCtrl+Right"},
      {"\x1b[1;3D", "LAlt+Left"},
      {"\x1b[1;8B", "LCtrl+LAlt+LShift+Down"},
      {"\x1b[3;5~", "LCtrl+Delete"},
      {"\x1b[1;2P", "LShift+F1"},
      {"\x1bO5P", "LCtrl+F1"},  // an old xterm's
      {"\x1b[Z", "LShift+Tab"},
      {"\x1bOM", "Enter"},
      // Alt with a key comes as ESC and the key: the host gets the same bytes.
      {"\x1bx", "Esc x"},
      {"\x1b\x1b", "Esc Esc"},
      {"ls -l\r", "l s Space - l Enter"},
  };
  for (const auto& c : cases) {
    const std::string bytes = c.bytes[0] ? c.bytes : std::string("\0", 1);
    SCOPED_TRACE(::testing::PrintToString(bytes));
    TerminalKeys keys;
    EXPECT_EQ(read_keys(bytes, keys), script(c.keys));
    EXPECT_EQ(keys.unknown(), 0u);
    EXPECT_FALSE(keys.left());
  }
}

// A sequence cut between two reads is still one key; an ESC alone waits for
// what follows until it is flushed.
TEST(TerminalKeys, ASequenceSplitAcrossReadsIsOneKey) {
  TerminalKeys keys;
  std::vector<KeyAction> out;
  keys.feed("\x1b", out);
  EXPECT_TRUE(keys.pending());
  EXPECT_TRUE(out.empty());
  keys.feed("[1", out);
  keys.feed("5~", out);
  EXPECT_FALSE(keys.pending());
  EXPECT_EQ(key_actions_text(out), script("F5"));
  out.clear();
  keys.feed("\x1b", out);
  keys.flush(out);
  EXPECT_EQ(key_actions_text(out), script("Esc"));
}

TEST(TerminalKeys, WhatNoKeyTypesIsLeftOutAndCounted) {
  const struct {
    const char* bytes;
    const char* keys;
    std::uint64_t unknown;
  } cases[] = {
      {"a\xc3\xa9z", "a z", 1},  // é: one character of two bytes
      {"\xe2\x80\x94", "", 1},   // an em dash
      {"\x1b[99~x", "x", 1},     // no such VT220 key
      {"\x1b[M", "", 1},         // a mouse report's start: no key
      {"\x1b[[Z", "", 1},        // no such console key
      {"\x1bOz", "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
    TerminalKeys keys;
    EXPECT_EQ(read_keys(c.bytes, keys), script(c.keys));
    EXPECT_EQ(keys.unknown(), c.unknown);
  }
}

// Ctrl-] leaves, and what came after it in the same read is not typed.
TEST(TerminalKeys, TheLeaveKeyEndsTheReading) {
  TerminalKeys keys;
  std::vector<KeyAction> out;
  keys.feed(
      "ab\x1d"
      "cd",
      out);
  EXPECT_TRUE(keys.left());
  EXPECT_EQ(key_actions_text(out), script("a b"));
  keys.feed("ef", out);
  EXPECT_EQ(key_actions_text(out), script("a b"));
}

}  // namespace
