// scanline run --boot0: Debian's stm32flash against the chip's ROM bootloader
// on the pty, and the terminal it starts on the same line. On a pty, -m 8n1:
// a Linux pty holds no parity, and stm32flash checks that its settings took;
// the run gives the bootloader its 8E1 on the wire all the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/host_programs.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

std::string firmware_bin() { return std::string(SCANLINE_BINARY_DIR) + "/firmware.bin"; }

// A run with BOOT0 high whose command on the pty runs `flash` (stm32flash's
// output to `log`), then sets the terminal's 115200 8N1 and writes a line.
ToolResult flash_and_greet(const std::string& flash, const std::string& log, const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"run", "--boot0", "--pty", "--no-realtime", "--seconds", "300"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--", "sh", "-c",
                           flash + " > " + log + " 2>&1 && stty 115200 -parenb cs8 -cstopb && printf 'flashed\\r\\n'"});
  return run_scanline(args);
}

// The flash erased first, so that only the write can put the image back:
// a verify passes, and the terminal comes up, only if both took.
TEST(RunBoot0, Stm32flashErasesWritesVerifiesAndStartsTheTerminal) {
  const std::string screen = temp_path("boot0.json"), report = temp_path("boot0-report.json");
  const std::string erase_log = temp_path("boot0-erase.log"), log = temp_path("boot0-flash.log");
  const ToolResult r =
      flash_and_greet("stm32flash -m 8n1 -o \"$(tty)\" > " + erase_log + " 2>&1 && stm32flash -m 8n1 -w " +
                          firmware_bin() + " -v -g 0x08000000 \"$(tty)\"",
                      log, {"--screen-json", screen, "--report", report});
  const std::string flashed = read_file(log);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err << read_file(erase_log) << flashed;
  EXPECT_NE(r.err.find("BOOT0 high: the chip's bootloader answers on the serial line"), std::string::npos) << r.err;
  EXPECT_NE(read_file(erase_log).find("Device ID    : 0x0444"), std::string::npos) << read_file(erase_log);
  EXPECT_NE(flashed.find("(100.00%) Done."), std::string::npos) << flashed;
  EXPECT_NE(flashed.find("Starting execution at address 0x08000000... done."), std::string::npos) << flashed;
  Screen s;
  ASSERT_TRUE(parse_screen(read_file(screen), s));
  EXPECT_EQ(s.trimmed_row(0), "flashed");
  const nlohmann::json j = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(j["serial"]["lost"], 0) << "the bootloader's bytes are not the terminal's to lose";
  // The image written is --elf's: its figures hold.
  EXPECT_EQ(r.err.find("figures are off"), std::string::npos) << r.err;
}

TEST(RunBoot0, AnotherImageWrittenTurnsTheFiguresOffWithALineThatSaysSo) {
  // The last character of the version string, which ends the image and
  // which nothing reads: the same terminal, but not --elf's bytes.
  std::string image = read_file(firmware_bin());
  ASSERT_EQ(image.back(), '\0');
  image[image.size() - 2] ^= 1;
  const std::string other = write_temp("other.bin", image), log = temp_path("other-flash.log");
  const ToolResult r = flash_and_greet("stm32flash -m 8n1 -w " + other + " -v -g 0x08000000 \"$(tty)\"", log, {});
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err << read_file(log);  // the figures off are a check
  EXPECT_NE(r.err.find("the bootloader wrote an image whose facts are not known"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("no line-start, post-render or loss figures"), std::string::npos) << r.out;
}

}  // namespace
