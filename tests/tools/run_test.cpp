// scanline run: what it refuses before it runs anything (exit status 2 and one
// line on standard error), and a short run of an image that is not the
// terminal's.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/png.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

// A 32-bit little-endian ELF executable header for another machine (x86).
std::string x86_elf() {
  std::string h(52, '\0');
  const unsigned char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(std::begin(ident), std::end(ident), h.begin());
  h[16] = 2;   // ET_EXEC
  h[18] = 3;   // EM_386
  h[20] = 1;   // EV_CURRENT
  h[40] = 52;  // header size
  h[42] = 32;  // program header entry size
  h[46] = 40;  // section header entry size
  return h;
}

}  // namespace

TEST(RunCommand, RefusesBadOptionsMissingFilesAndForeignImagesWithOneLine) {
  // No display, whatever the test's own surroundings: --window must say so.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  const std::string script = write_temp("bad.keys", "a\nNoSuchKey\n");
  const std::string x86 = write_temp("x86.elf", x86_elf());
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"stray"}, "unexpected argument 'stray'"},
      {{"--baud", "4800"}, "--baud is 9600, 19200 or 115200"},
      {{"--frames", "0"}, "--frames wants a whole number"},
      {{"--frames", "2.5"}, "--frames wants a whole number"},
      {{"--seconds", "-1"}, "--seconds wants a number of seconds"},
      {{"--seconds", "soon"}, "--seconds wants a number of seconds"},
      {{"--frames", "3", "--seconds", "1"}, "give one"},
      {{"--input"}, "--input needs a value"},
      {{"--elf", "/nonexistent/terminal.elf"}, "cannot open the file"},
      {{"--elf", x86}, "not ARM"},
      {{"--elf", source_path("README.md")}, "not an ELF file"},
      {{"--input", "/nonexistent/input.ans"}, "cannot read '/nonexistent/input.ans'"},
      {{"--keys", script}, "bad.keys:2: unknown key 'NoSuchKey'"},
      {{"--report", "/nonexistent-dir/r.json"}, "cannot write '/nonexistent-dir/r.json'"},
      {{"--png", "frame-%s.png"}, "a single %d for every frame's number"},
      {{"--elf", test_image("nested.elf"), "--pace"}, "no RxBuf in the image"},
      {{"--boot0", "--pace"}, "--pace paces by the terminal's receive FIFO; the bootloader --boot0 starts has none"},
      {{"--window", "--seconds", "1"},
       "--display window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {{"--display", "text", "--seconds", "1"},
       "--display text draws in the terminal it runs in: its standard input and output must be that terminal"},
      {{"--display", "text", "--input", "-"}, "--input - and --display text both read standard input; give one"},
      {{"--display", "tv"}, "--display is window or text, not 'tv'"},
      {{"--display", "text", "--serial-out", "/dev/stdout"}, "--display text draws on standard output"},
      {{"--window", "--scale", "0"}, "--scale wants a whole number from 1 to 8"},
      {{"--window", "--colour", "blue"}, "--colour is white, green or amber"},
      {{"--colour", "green"}, "give --display window too"},
      {{"--display", "text", "--scale", "2"}, "give --display window too"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ToolResult r = run_scanline(args);
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    EXPECT_EQ(r.exit_code, 2) << joined << r.err;
    EXPECT_EQ(r.out, "") << joined;
    EXPECT_EQ(r.err.rfind("scanline run: ", 0), 0u) << joined << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << joined << r.err;
  }
}

TEST(RunCommand, RunsAnyImageForTheChipAndReportsIt) {
  const std::string report = temp_path("nested.json");
  const ToolResult r =
      run_scanline({"run", "--elf", test_image("nested.elf"), "--seconds", "0.005", "--report", report});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("ran the 0.005 s asked for"), std::string::npos) << r.out;
  std::ifstream f(report);
  const nlohmann::json j = nlohmann::json::parse(f);
  EXPECT_NEAR(j["run"]["simulated_seconds"].get<double>(), 0.005, 1e-5);  // the last instruction may end past the limit
  EXPECT_EQ(j["video"]["frames"], 0);
  EXPECT_TRUE(j["serial"]["lost"].is_null());  // no RxBuf to count by
  EXPECT_GT(j["stack"]["high_water"].get<int>(), 0);
  EXPECT_LE(j["stack"]["high_water"].get<int>(), 512);
}

// An image that resets the chip by AIRCR runs on through its resets; the
// report counts them and names them as something to look at (so the run's
// status is 1).
TEST(RunCommand, ResetsTheFirmwareAsksForAreTakenAndReported) {
  const ToolResult r =
      run_scanline({"run", "--elf", test_image("system_reset.elf"), "--seconds", "0.001", "--report", "/dev/stdout"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out.substr(0, r.out.find("\n}\n") + 3));
  EXPECT_EQ(j["run"]["stop"]["end"], "seconds") << r.out;
  EXPECT_EQ(j["cpu"]["system_resets"], 2);
  EXPECT_EQ(j["findings"], nlohmann::json::array({"the firmware reset the chip 2 times (AIRCR.SYSRESETREQ)"}));
}

TEST(RunCommand, RunsTheTerminalAndWritesEveryOutput) {
  const std::string input = write_temp("hello.ans", "\x1b[2J\x1b[Hhello");
  const std::string keys = write_temp("keys.txt", "o k");
  const std::string png = temp_path("run.png"), vcd = temp_path("run.vcd"), report = temp_path("run.json"),
                    out = temp_path("serial.out");
  const ToolResult r = run_scanline({"run", "--input", input, "--keys", keys, "--pace", "--png", png, "--vcd", vcd,
                                     "--report", report, "--serial-out", out});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("input taken, keys typed, the line quiet, then "), std::string::npos) << r.out;

  std::ifstream rf(report);
  const nlohmann::json j = nlohmann::json::parse(rf);
  EXPECT_EQ(j["serial"]["sent"], 12);
  EXPECT_EQ(j["serial"]["lost"], 0);
  EXPECT_EQ(j["serial"]["received"], 2);
  EXPECT_EQ(j["video"]["lock"], "frame");
  EXPECT_EQ(j["video"]["last_frame"]["lines"], 525);
  EXPECT_EQ(j["video"]["last_frame"]["first_pixel_count_by_line"].size(), 480u);
  EXPECT_EQ(j["keyboard"]["to_host"][0], 0xAA);    // the self-test at power-up comes first
  EXPECT_EQ(j["keyboard"]["latency"]["keys"], 2);  // 'o' and 'k', each timed to its byte on TX

  EXPECT_EQ(read_file(out), "ok");

  scanline::png::Image img;
  std::string error;
  ASSERT_TRUE(scanline::png::read(png, 1, &img, &error)) << error;
  EXPECT_EQ(img.width, 640u);
  EXPECT_EQ(img.height, 480u);

  const std::string wave = read_file(vcd);
  EXPECT_NE(wave.find("$timescale 1ns $end"), std::string::npos);
  for (const char* pin : {"PA0", "PA1", "PA5", "PA6", "PA7", "PA9", "PA10", "PB1"})
    EXPECT_NE(wave.find(std::string(" ") + pin + " $end"), std::string::npos) << pin;
  EXPECT_NE(wave.find(" VGA_Line[0] $end"), std::string::npos);
}

TEST(RunCommand, StandardInputIsALiveStream) {
  const std::string report = temp_path("stdin.json");
  const ToolResult r = run_scanline({"run", "--input", "-", "--frames", "3", "--report", report}, "abc");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::ifstream f(report);
  EXPECT_EQ(nlohmann::json::parse(f)["serial"]["sent"], 3);
}

TEST(RunCommand, APngNameWithANumberTakesEveryFrame) {
  const std::string pattern = temp_path("frame-%d.png");
  const ToolResult r = run_scanline({"run", "--frames", "2", "--png", pattern});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* n : {"1", "2"}) {
    scanline::png::Image img;
    std::string error, path = pattern;
    path.replace(path.find("%d"), 2, n);
    EXPECT_TRUE(scanline::png::read(path, 1, &img, &error)) << error;
  }
}
