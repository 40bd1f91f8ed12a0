#include "tools/screen.hpp"

#include "firmware/ansi.hpp"
#include "firmware/serial.hpp"
#include "firmware/vga-min.hpp"
#include "tools/text_cells.hpp"

namespace scanline {

namespace {

void receive_step() {
  if (FIFO_ReadAvail(RxBuf)) ANSI_FSM(Getc(RxBuf));
}

// UTF-8 for the glyph of a cell, without its inverse bit: the line-drawing
// and symbol set (0-31) as the text display draws it.
std::string glyph_text(uint8_t glyph) {
  if (glyph < 32) return cell_text(glyph, true).text;
  if (glyph == 127) return "⌂";
  return std::string(1, static_cast<char>(glyph));
}

std::string repeat(const char* s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

const char* on_off(bool b) { return b ? "on" : "off"; }

}  // namespace

void host_terminal_reset() { ANSI_Init(); }

void host_receive(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; i++) {
    while (!FIFO_Write(RxBuf, data[i])) receive_step();
  }
}

void host_drain() {
  while (FIFO_ReadAvail(RxBuf)) receive_step();
}

void print_screen_text(std::FILE* out, const ScreenState& s, bool reverse_video) {
  std::string text = "┌" + repeat("─", kScreenColumns) + "┐\n";
  for (int y = 0; y < kScreenRows; y++) {
    text += "│";
    bool reversed = false;
    for (int x = 0; x < kScreenColumns; x++) {
      const uint8_t cell = s.cells[y * kScreenColumns + x];
      const bool inverse = cell & 0x80;
      const uint8_t glyph = cell & 0x7F;
      if (reverse_video) {
        if (inverse != reversed) text += inverse ? "\x1b[7m" : "\x1b[27m";
        reversed = inverse;
        text += glyph_text(glyph);
      } else if (inverse && glyph_text(glyph) == " ") {
        text += "█";
      } else {
        text += glyph_text(glyph);
        if (inverse) text += "\u0332";
      }
    }
    if (reversed) text += "\x1b[27m";
    text += "│\n";
  }
  text += "└" + repeat("─", kScreenColumns) + "┘\n";
  std::fputs(text.c_str(), out);
  std::fprintf(out, "cursor %d,%d %s%s\n", s.cursor_x(), s.cursor_y(), s.cursor_type(),
               s[Field::WrapPending] ? ", wrap pending" : "");
  // The one-bit modes by name, then the region.
  std::string modes;
  for (std::size_t f = kFirstMode; f < kFirstMode + kModeCount; ++f)
    if (kStateFields[f].width == 1) modes += std::string(kStateFields[f].name) + " " + on_off(s.fields[f]) + "  ";
  std::fprintf(out, "%sregion %u-%u\n", modes.c_str(), s[Field::Top], s[Field::Bottom]);
}

void print_screen_json(std::FILE* out, const ScreenState& s) { std::fputs(screen_json(s).c_str(), out); }

}  // namespace scanline
