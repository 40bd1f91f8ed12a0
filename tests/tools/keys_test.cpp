// scanline keys, run as a user would.
#include <gtest/gtest.h>

#include "tests/tools/run_tool.hpp"

namespace {

TEST(KeysTool, TypesTheExampleLine) {
  const ToolResult r = run_scanline({"keys", "--json", source_path("examples/keys.txt")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // "Hello, World! (1+2=3) <ok>?" CR, F1 F10 F12 Up, Control-C
  EXPECT_EQ(r.out,
            "{\"host\": [72, 101, 108, 108, 111, 44, 32, 87, 111, 114, 108, 100, 33, 32, 40, 49, 43, 50, 61, 51, 41, "
            "32, 60, 111, 107, 62, 63, 13, 27, 49, 27, 48, 27, 64, 27, 79, 65, 3], \"keyboard\": [], \"modifiers\": 0, "
            "\"state\": \"PS2_KBD_RDY\"}\n");
}

TEST(KeysTool, PrintsHexAndReadableText) {
  const ToolResult r = run_scanline({"keys", write_temp("text.keys", "\"Hi!\" F1 CapsLock x\n")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("to the host (6 bytes):\n  48 69 21 1B 31 58\n  \"Hi!\\e1X\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("to the keyboard (2 bytes):\n  ED 04\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("modifiers: 0x0004 CAPSLOCK\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("state: PS2_KBD_RDY\n"), std::string::npos) << r.out;
}

TEST(KeysTool, LocksRawBytesAndTheKeyboardsReset) {
  const struct {
    const char* script;
    const char* json;
  } cases[] = {
      {"NumLock KP8 NumLock KP8",
       "{\"host\": [56, 27, 79, 65], \"keyboard\": [237, 2, 237, 0], \"modifiers\": 0, \"state\": \"PS2_KBD_RDY\"}"},
      {"1C F0 1C", "{\"host\": [97], \"keyboard\": [], \"modifiers\": 0, \"state\": \"PS2_KBD_RDY\"}"},
      {"FF a", "{\"host\": [97], \"keyboard\": [255], \"modifiers\": 0, \"state\": \"PS2_KBD_RDY\"}"},
      {"Shift+Up a Pause b",
       "{\"host\": [27, 79, 65, 97, 98], \"keyboard\": [], \"modifiers\": 0, \"state\": \"PS2_KBD_RDY\"}"},
      {"", "{\"host\": [], \"keyboard\": [], \"modifiers\": 0, \"state\": \"PS2_UNKNOWN\"}"},
      {"E0", "{\"host\": [], \"keyboard\": [], \"modifiers\": 128, \"state\": \"PS2_KBD_RDY\"}"},
  };
  for (const auto& c : cases) {
    const ToolResult r = run_scanline({"keys", "--json", write_temp("case.keys", c.script)});
    EXPECT_EQ(r.exit_code, 0) << c.script << ": " << r.err;
    EXPECT_EQ(r.out, std::string(c.json) + "\n") << c.script;
  }
}

TEST(KeysTool, ReadsStandardInput) {
  const ToolResult r = run_scanline({"keys", "--json", "-"}, "q");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("{\"host\": [113],", 0), 0u) << r.out;
}

TEST(KeysTool, WritesTheLineWaveform) {
  const std::string vcd = temp_path("keys.vcd");
  const ToolResult r = run_scanline({"keys", "--vcd", vcd, write_temp("wave.keys", "a")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string text = read_file(vcd);
  EXPECT_EQ(text.rfind("$timescale 1us $end", 0), 0u);
  EXPECT_NE(text.find("PS2_DAT"), std::string::npos);
}

TEST(KeysTool, BadInputGetsOneLineAndExitTwo) {
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"keys", write_temp("bad.keys", "a b\nShift+Hyper\n")},
       "scanline keys: " + temp_path("bad.keys") + ":2: unknown key 'Hyper'\n"},
      {{"keys", write_temp("utf8.keys", "caf\xC3\xA9")},
       "scanline keys: " + temp_path("utf8.keys") + ":1: unknown key 'caf\\xC3\\xA9'\n"},
      {{"keys", "/nonexistent/x.keys"},
       "scanline keys: cannot read '/nonexistent/x.keys': No such file or directory\n"},
      {{"keys", "--vcd", "", "x"}, "scanline keys: --vcd needs a FILE\n"},
      {{"keys"}, "scanline keys: missing FILE (usage: scanline keys [--json] [--vcd OUT] FILE)\n"},
      {{"keys", "--jsn", "x"},
       "scanline keys: unknown option '--jsn' (usage: scanline keys [--json] [--vcd OUT] FILE)\n"},
      {{"keys", "a", "b"}, "scanline keys: takes one FILE\n"},
      // Each wait within its hour, the three more than one in all.
      {{"keys", write_temp("long.keys", "a wait:3000s b wait:3000s hold:c:3000s")},
       "scanline keys: " + temp_path("long.keys") +
           ": its waits add up to 9000 s, more than the hour a script may wait\n"},
  };
  for (const auto& c : cases) {
    const ToolResult r = run_scanline(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
