// The screen read back from a picture against the font, and the bytes that
// draw it in a user's terminal.
#include "tools/text_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "firmware/vgafont.hpp"
#include "tests/expected_picture.hpp"

namespace {

using scanline::Cells;
using scanline::kScreenColumns;
using scanline::kShade;
using scanline::Picture;

// The picture the renderer makes of `cells` (one glyph number each).
Picture picture_of(const Cells& cells) {
  std::array<std::uint8_t, std::tuple_size_v<Cells>> glyphs;
  std::transform(cells.begin(), cells.end(), glyphs.begin(),
                 [](std::uint16_t c) { return static_cast<std::uint8_t>(c); });
  return expected_picture(glyphs.data());
}

Cells blank() {
  Cells c;
  c.fill(' ');
  return c;
}

// Every glyph reads back as itself, but for those that look alike: the
// blanks as the space, the inverse blanks as 160, the lower half block and
// the inverse of the upper half as the lower half block.
TEST(TextCells, EveryGlyphReadsBackAsItselfOrItsLookAlike) {
  Cells cells{};
  for (std::size_t i = 0; i < cells.size(); ++i) cells[i] = static_cast<std::uint16_t>(i % 256);
  const Cells read = scanline::read_cells(picture_of(cells));
  for (std::size_t i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    const bool blank = i == 0 || (i >= 25 && i <= 32), inverse_blank = i == 128 || (i >= 153 && i <= 160);
    const std::uint16_t expected = blank           ? 32
                                   : inverse_blank ? 160
                                   : i == 132      ? 3
                                   : i == 131      ? 4
                                                   : static_cast<std::uint16_t>(i);
    EXPECT_EQ(read[i], expected);
  }
}

// Dots that are no glyph's: a shade by how many are lit.
TEST(TextCells, DotsOfNoGlyphAreAShade) {
  Picture p = picture_of(blank());
  for (int r = 0; r < FONT_Y; ++r) p.rows[static_cast<std::size_t>(r)][0] = 0x01;  // 16 of 128 dots: no glyph has them
  for (int r = 0; r < FONT_Y; ++r) p.rows[static_cast<std::size_t>(r)][1] = r < 12 ? 0xFF : 0xF0;  // 3/4 and more
  const Cells read = scanline::read_cells(p);
  EXPECT_EQ(read[0], kShade + 1);
  EXPECT_EQ(read[1], kShade + 3);
  EXPECT_STREQ(scanline::cell_text(read[0], true).text, "░");
  EXPECT_STREQ(scanline::cell_text(read[0], false).text, ".");
}

TEST(TextCells, GlyphsAreTheirCharacters) {
  const struct {
    std::uint16_t cell;
    const char* utf8;
    const char* ascii;
    bool inverse;
  } cases[] = {
      {'A', "A", "A", false}, {'A' | 0x80, "A", "A", true}, {12, "┌", "+", false},
      {17, "─", "-", false},  {24 | 0x80, "│", "|", true},  {14, "┼", "+", false},
      {127, "␡", "?", false}, {160, " ", " ", true},        {kShade + 4, "█", "#", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cell);
    EXPECT_STREQ(scanline::cell_text(c.cell, true).text, c.utf8);
    EXPECT_STREQ(scanline::cell_text(c.cell, false).text, c.ascii);
    EXPECT_EQ(scanline::cell_text(c.cell, true).inverse, c.inverse);
  }
}

// The first update draws everything; the next only the run of cells that
// changed, with reverse video around inverse cells and the status line
// redrawn only when it changed.
TEST(TextCells, UpdatesDrawOnlyWhatChanged) {
  scanline::TextScreen screen(true);
  Cells cells = blank();
  const std::string first = screen.update(cells, "status", 31, 80);
  EXPECT_EQ(first.rfind("\x1b[m\x1b[2J", 0), 0u) << "cleared first";
  EXPECT_NE(first.find("\x1b[31;1H\x1b[7mstatus"), std::string::npos);
  cells[2 * kScreenColumns + 5] = 'h';
  cells[2 * kScreenColumns + 6] = 'i' | 0x80;
  EXPECT_EQ(screen.update(cells, "status", 31, 80), "\x1b[3;6Hh\x1b[7mi\x1b[27m");
  EXPECT_EQ(screen.update(cells, "status", 31, 80), "");
  EXPECT_EQ(screen.update(cells, "other", 31, 80), "\x1b[31;1H\x1b[7mother" + std::string(75, ' ') + "\x1b[27m");
}

// A terminal smaller than the screen shows its top left and keeps its last
// row for the status line; a new size draws everything again.
TEST(TextCells, ASmallTerminalShowsWhatFits) {
  scanline::TextScreen screen(false);
  Cells cells = blank();
  for (int column = 0; column < kScreenColumns; ++column) cells[static_cast<std::size_t>(column)] = 'x';
  const std::string out = screen.update(cells, "a status line", 24, 40);
  EXPECT_NE(out.find("\x1b[1;1H" + std::string(40, 'x') + "\x1b[2;1H"), std::string::npos) << "40 columns";
  EXPECT_TRUE(out.ends_with("\x1b[24;1H\x1b[7ma status line" + std::string(27, ' ') + "\x1b[27m")) << out;
  EXPECT_EQ(out.find("\x1b[24;1H"), out.rfind("\x1b[24;1H")) << "row 24 is the status line's alone";
  EXPECT_EQ(screen.update(cells, "a status line", 31, 80).rfind("\x1b[m\x1b[2J", 0), 0u);
}

}  // namespace
