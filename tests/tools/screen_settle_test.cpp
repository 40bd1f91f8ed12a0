// scanline screen on the board reads the screen only once the firmware is
// done with the last byte. Erasing the whole screen is the interpreter's
// longest command now that scrolls are one pass: it runs for about 2 ms after
// its final byte leaves RxBuf, as long as the quiet time the read-out used to
// wait, so depending on where the byte falls the old read-out caught it half
// done. A text on the last row, of different lengths, moves the final byte
// across that window.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "run_tool.hpp"

TEST(ScreenSettles, BoardAndHostAgreeOnStreamsThatEndInTheLongestCommands) {
  std::vector<std::string> streams;
  // At 115200 baud a byte takes 86.8 us; 48 lengths put the last byte at
  // points spread over a millisecond, the period the old read-out looked at.
  for (int k = 1; k <= 48; ++k) streams.push_back("\x1b[30;1H" + std::string(k, 'x') + "\x1b[2J");
  streams.push_back("\x1b[30;1Hbottom\x1b[1;1Htop\x1b[255S");      // scroll everything away
  streams.push_back("\x1b[5;25rinside\x1b[30;1Hout\x1b[6;1H\x1b[255T");  // in a region
  streams.push_back("\x1b[10;1Hrow ten\x1b[1;1H\x1b[29L");          // insert 29 lines
  streams.push_back("\x1b[10;1Hrow ten\x1b[1;1H\x1b[29M");          // delete 29 lines
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string path = temp_path("settle-" + std::to_string(i) + ".ans");
    std::ofstream(path, std::ios::binary) << streams[i];
    const ToolResult board = run_scanline({"screen", "--json", path});
    const ToolResult host = run_scanline({"screen", "--native", "--json", path});
    ASSERT_EQ(board.exit_code, 0) << board.err;
    ASSERT_EQ(host.exit_code, 0) << host.err;
    EXPECT_EQ(board.out, host.out) << "stream " << i;
  }
}
