// The summary of `scanline run`: one screen of at most 100 columns that ends
// in its verdict, for a good run and for one that loses bytes; and the picture
// it names, the frame that shows the cursor, as `scanline screen` takes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/png.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

// Every line fits 100 columns (the summary is ASCII: a byte is a column), and
// the last one is the verdict.
void expect_one_screen(const std::vector<std::string>& lines, std::size_t most_lines) {
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), most_lines);
  for (const auto& l : lines) {
    // A word longer than a line (a deep checkout's path) stays whole.
    const bool one_word = l.size() > 10 && l.find(' ', 10) == std::string::npos;
    if (!one_word) {
      EXPECT_LE(l.size(), 100u) << l;
    }
    for (const char c : l) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << l;
  }
  EXPECT_EQ(lines.back().rfind("verdict   ", 0), 0u) << lines.back();
}

bool has_line(const std::vector<std::string>& lines, const std::string& start) {
  for (const auto& l : lines)
    if (l.rfind(start, 0) == 0) return true;
  return false;
}

scanline::png::Image read_png(const std::string& path) {
  scanline::png::Image img;
  std::string error;
  EXPECT_TRUE(scanline::png::read(path, 1, &img, &error)) << error;
  return img;
}

}  // namespace

TEST(RunSummary, AGoodRunFitsOneScreenAndEndsOk) {
  const std::string input = write_temp("good.ans", "\x1b[2J\x1b[Hhello");
  const std::string keys = write_temp("good.keys", "o k");
  const std::string png = temp_path("good.png");
  const ToolResult r = run_scanline({"run", "--input", input, "--keys", keys, "--pace", "--png", png});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = lines_of(r.out);
  expect_one_screen(lines, 24);
  EXPECT_EQ(lines.back(), "verdict   ok");
  // In a user's words first, each figure beside its limit.
  EXPECT_TRUE(has_line(lines, "video     640x480 at 59.52 Hz (31.25 kHz lines), frame lock, picture stable")) << r.out;
  EXPECT_NE(r.out.find("25.00 MHz dots, 0.7 % below VESA's 25.175 MHz; monitors commonly take 30-80 kHz, 56-75 Hz"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(has_line(lines, "serial    115200 baud: 12 bytes in, 0 lost, 2 out")) << r.out;
  EXPECT_TRUE(has_line(lines, "keyboard  2 keys sent to the host, ")) << r.out;
  EXPECT_NE(r.out.find("limit 210"), std::string::npos) << r.out;

  const ToolResult v = run_scanline({"run", "--input", input, "--keys", keys, "--pace", "--verbose"});
  ASSERT_EQ(v.exit_code, 0) << v.err;
  const auto verbose = lines_of(v.out);
  expect_one_screen(verbose, 40);
  EXPECT_GT(verbose.size(), lines.size());
  EXPECT_EQ(verbose.back(), "verdict   ok");
  EXPECT_TRUE(has_line(verbose, "models    every access supported")) << v.out;
}

// The test image's main loop takes a byte at most every 160 us: an unpaced
// stream at 115200 baud brings one every 87 us.
TEST(RunSummary, ARunThatLosesBytesNamesTheLossInItsVerdict) {
  std::string flood;
  for (int i = 0; i < 100; i++) flood += "line " + std::to_string(i) + " of a flood faster than the loop\r\n";
  const std::string input = write_temp("flood.txt", flood);
  const ToolResult r = run_scanline({"run", "--elf", test_image("slow_terminal.elf"), "--input", input});
  const auto lines = lines_of(r.out);
  expect_one_screen(lines, 24);
  unsigned long sent = 0, lost = 0;
  bool found = false;
  for (const auto& l : lines)
    found = found || std::sscanf(l.c_str(), "serial    115200 baud: %lu bytes in, %lu lost", &sent, &lost) == 2;
  ASSERT_TRUE(found) << r.out;
  EXPECT_EQ(sent, flood.size());
  EXPECT_GT(lost, sent / 10) << r.out;
  EXPECT_EQ(lines.back(), "verdict   needs a look: " + std::to_string(lost) + " of " + std::to_string(sent) +
                              " bytes sent never reached RxBuf");
}

TEST(RunSummary, ThePictureIsTheFrameThatShowsTheCursorAsTheScreensIs) {
  const std::string input = write_temp("picture.ans", "\x1b[2J\x1b[5;10Hthe cursor follows");
  const std::string run_png = temp_path("run-picture.png"), screen_png = temp_path("screen-picture.png");
  const ToolResult r = run_scanline({"run", "--input", input, "--pace", "--png", run_png});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(unwrapped(r.out).find(": frame "), std::string::npos) << r.out;
  EXPECT_NE(unwrapped(r.out).find(", the cursor shown\n"), std::string::npos) << r.out;
  ASSERT_EQ(run_scanline({"screen", "--png", screen_png, input}).exit_code, 0);
  EXPECT_TRUE(read_png(run_png).pixels == read_png(screen_png).pixels);

  // Keys alone send nothing to the screen: the terminal does not echo them.
  // The picture still shows the cursor, and the summary says why it is all.
  const std::string keys = write_temp("alone.keys", "a");
  const std::string keys_png = temp_path("keys-alone.png");
  const ToolResult k = run_scanline({"run", "--keys", keys, "--png", keys_png});
  ASSERT_EQ(k.exit_code, 0) << k.err;
  EXPECT_NE(unwrapped(k.out).find(
                ", the cursor shown no input: the terminal does not echo keys, so the screen stays blank\n"),
            std::string::npos)
      << k.out;
  const scanline::png::Image alone = read_png(keys_png);
  EXPECT_NE(std::count(alone.pixels.begin(), alone.pixels.end(), 0xFF), 0);
  // With a program on the pty to answer the keys (here the line's own echo)
  // the screen is not blank, and the summary does not say so.
  const ToolResult pty = run_scanline(
      {"run", "--pty", "--no-realtime", "--seconds", "2", "--keys", keys, "--png", keys_png, "--", "sleep", "0.5"});
  EXPECT_EQ(pty.out.find("the screen stays blank"), std::string::npos) << pty.out;
}

// An image that writes a counter into five unmodelled registers: the summary
// names the first three kinds with their first and last values and counts
// the rest; the report has all five, each with its values.
TEST(RunSummary, UnsupportedAccessesAreAFewLinesAndTheReportHasThemAll) {
  const std::string report = temp_path("unsupported.json");
  const ToolResult r =
      run_scanline({"run", "--elf", test_image("pwm_counter.elf"), "--seconds", "0.1", "--report", report});
  ASSERT_EQ(r.exit_code, 1) << r.err;  // the verdict's: needs a look
  const auto lines = lines_of(r.out);
  expect_one_screen(lines, 24);
  const std::string text = unwrapped(r.out);
  EXPECT_NE(text.find("check     the chip's models do not support TIM14: write at offset 0x034 (block not modelled) "
                      "= 0x00000000 ... 0x"),
            std::string::npos)
      << r.out;
  std::size_t named = 0;
  for (std::size_t at = 0; (at = text.find("do not support", at)) != std::string::npos; ++at) ++named;
  EXPECT_EQ(named, 3u) << r.out;
  EXPECT_NE(text.find("check     and 2 more kinds of unsupported access"), std::string::npos) << r.out;
  EXPECT_EQ(lines.back(), "verdict   needs a look: the 4 checks above");
  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  ASSERT_EQ(j["unsupported"].size(), 5u) << j["unsupported"];
  for (const auto& u : j["unsupported"]) {
    EXPECT_EQ(u["first_value"], 0) << u;
    EXPECT_EQ(u["last_value"].get<std::uint64_t>() + 1, u["count"].get<std::uint64_t>()) << u;
  }
  EXPECT_FALSE(j.contains("unsupported_dropped"));
}
