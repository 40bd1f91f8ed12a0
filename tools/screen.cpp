#include "screen.hpp"

#include "ansi.hpp"
#include "serial.hpp"
#include "vga-min.hpp"

namespace scanline {

static_assert(kScreenColumns == VGA_TEXT_X && kScreenRows == VGA_TEXT_Y);

namespace {

void receive_step() {
  if (FIFO_ReadAvail(RxBuf)) ANSI_FSM(Getc(RxBuf));
}

const char* cursor_type_name(CursorType t) {
  switch (t) {
    case Cursor_Underline:
      return "underline";
    case Cursor_Block:
      return "block";
    default:
      return "off";
  }
}

// What glyphs 0-31 (the line-drawing and symbol set) look like.
const char* const kLineDrawing[32] = {
    " ", "▒", "▬", "▄", "▀", "▲", "▼", "◀", "▶", "≡", "┘", "┐", "┌", "└", "┼", "↑",
    "↓", "─", "↕", "·", "├", "┤", "┴", "┬", "│", " ", " ", " ", " ", " ", " ", " ",
};

// UTF-8 for the glyph of a cell, without its inverse bit.
std::string glyph_text(uint8_t glyph) {
  if (glyph < 32) return kLineDrawing[glyph];
  if (glyph == 127) return "⌂";
  return std::string(1, static_cast<char>(glyph));
}

std::string repeat(const char* s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

const char* on_off(bool b) { return b ? "on" : "off"; }
const char* json_bool(bool b) { return b ? "true" : "false"; }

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

ScreenState host_screen() {
  ScreenState s;
  for (int y = 0; y < kScreenRows; y++)
    for (int x = 0; x < kScreenColumns; x++) s.cells[y * kScreenColumns + x] = TEXT_BUF(x, y);
  s.cursor_x = Cursor.X;
  s.cursor_y = Cursor.Y;
  s.cells[s.cursor_y * kScreenColumns + s.cursor_x] = Cursor.Char;
  s.cursor_type = cursor_type_name(Cursor.Type);
  s.line_wrap = ANSI_Prefs.LineWrap;
  s.scroll = ANSI_Prefs.Scroll;
  s.auto_cr = ANSI_Prefs.AutoCR;
  s.inverse = ANSI_Prefs.Inverse;
  s.graphics = ANSI_Prefs.Graphics;
  s.origin = ANSI_Prefs.ScrollingOrigin;
  s.top = ANSI_Prefs.ScrollingTop;
  s.bottom = ANSI_Prefs.ScrollingBottom;
  s.wrap_pending = wrap_next != 0;
  return s;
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
  std::fprintf(out, "cursor %d,%d %s%s\n", s.cursor_x, s.cursor_y, s.cursor_type,
               s.wrap_pending ? ", wrap pending" : "");
  std::fprintf(out, "line_wrap %s  scroll %s  auto_cr %s  inverse %s  graphics %s  origin %s  region %d-%d\n",
               on_off(s.line_wrap), on_off(s.scroll), on_off(s.auto_cr), on_off(s.inverse), on_off(s.graphics),
               on_off(s.origin), s.top, s.bottom);
}

void print_screen_json(std::FILE* out, const ScreenState& s) {
  std::string json = "{\"cells\": [";
  for (size_t i = 0; i < s.cells.size(); i++) {
    if (i) json += i % kScreenColumns ? "," : ",\n  ";
    json += std::to_string(s.cells[i]);
  }
  json += "],\n";
  json += "\"cursor\": {\"x\": " + std::to_string(s.cursor_x) + ", \"y\": " + std::to_string(s.cursor_y) +
          ", \"type\": \"" + s.cursor_type + "\"},\n";
  json += std::string("\"modes\": {\"line_wrap\": ") + json_bool(s.line_wrap) + ", \"scroll\": " + json_bool(s.scroll) +
          ", \"auto_cr\": " + json_bool(s.auto_cr) + ", \"inverse\": " + json_bool(s.inverse) +
          ", \"graphics\": " + json_bool(s.graphics) + ", \"origin\": " + json_bool(s.origin) +
          ", \"top\": " + std::to_string(s.top) + ", \"bottom\": " + std::to_string(s.bottom) + "},\n";
  json += std::string("\"wrap_pending\": ") + json_bool(s.wrap_pending) + "}\n";
  std::fputs(json.c_str(), out);
}

}  // namespace scanline
