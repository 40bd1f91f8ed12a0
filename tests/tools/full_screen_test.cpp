// Full-screen programs under TERM=scanline on the board's pty, against tmux:
// the bytes a program wrote to the terminal are recorded (run
// --record-input), replayed into an 80 x 30 tmux pane, and the two screens
// must agree cell by cell (character, line-drawing set, inverse) and in the
// cursor, apart from the differences listed here with their reasons.
//
// The programs get fixed files, fixed keys after a pause for them to start,
// LANG=C and a home of their own. Where they show the time (top), both sides
// see the same recorded bytes, so nothing needs masking for the comparison;
// only what the test asserts about the content avoids it.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/host_programs.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

// One cell as both sides can say it: the character (for the line-drawing set,
// the character that selects it), whether it is from that set, and inverse.
struct Cell {
  std::string ch;
  bool line_drawing = false, inverse = false;
  bool operator==(const Cell&) const = default;
};
using Cells = std::vector<std::vector<Cell>>;

std::string describe(const Cell& c) {
  return "'" + c.ch + "'" + (c.line_drawing ? " line-drawing" : "") + (c.inverse ? " inverse" : "");
}

Cells board_cells(const Screen& s) {
  Cells rows(kRows);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      const std::uint8_t b = s.at(x, y), glyph = b & 0x7F;
      rows[static_cast<std::size_t>(y)].push_back(
          {std::string(1, static_cast<char>(glyph < 32 ? glyph + 0x60 : glyph)), glyph < 32, (b & 0x80) != 0});
    }
  return rows;
}

// tmux's capture-pane -e: text with SGR sequences for the attributes and SO
// and SI around runs of the line-drawing set.
Cells tmux_cells(const std::string& capture) {
  Cells rows;
  std::size_t i = 0;
  while (rows.size() < static_cast<std::size_t>(kRows)) {
    std::vector<Cell> row;
    bool inverse = false, acs = false;
    for (; i < capture.size() && capture[i] != '\n'; ++i) {
      const char c = capture[i];
      if (c == '\x1b' && i + 1 < capture.size() && capture[i + 1] == '[') {
        const std::size_t end = capture.find_first_of("mABCDHJK", i + 2);
        if (end == std::string::npos) break;
        if (capture[end] == 'm') {
          std::string params = capture.substr(i + 2, end - i - 2) + ";";
          for (std::size_t p = 0, q; (q = params.find(';', p)) != std::string::npos; p = q + 1) {
            const int v = q > p ? std::stoi(params.substr(p, q - p)) : 0;
            if (v == 0 || v == 27) inverse = false;
            if (v == 7) inverse = true;
          }
        }
        i = end;
      } else if (c == '\x0e' || c == '\x0f') {
        acs = c == '\x0e';
      } else {
        std::size_t len = 1;  // a UTF-8 sequence is one cell
        while (i + len < capture.size() && (static_cast<unsigned char>(capture[i + len]) & 0xC0) == 0x80) ++len;
        row.push_back({capture.substr(i, len), acs, inverse});
        i += len - 1;
      }
    }
    if (i < capture.size()) ++i;
    row.resize(kCols, Cell{" "});
    rows.push_back(row);
  }
  return rows;
}

struct Replay {
  Cells cells;
  int x = -1, y = -1;
  bool cursor_shown = false;
};

// The recorded bytes into a fresh tmux pane. tmux selects its line-drawing
// set with SO only once G1 is designated as that set (ESC ) 0), which this
// terminal's SO needs no designation for; the replay sends it first.
bool replay_in_tmux(const std::string& stream, Replay& out) {
  char dir[] = "/tmp/scanline-tmux-XXXXXX";  // short: a socket's path is limited
  if (!::mkdtemp(dir)) return false;
  const std::string sock = std::string(dir) + "/s", bytes = std::string(dir) + "/bytes";
  std::ofstream(bytes, std::ios::binary) << "\x1b)0" << stream;
  const auto tmux = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "20", "tmux", "-S", sock, "-f", "/dev/null"});
    return run_program(args);
  };
  const ProgramResult started =
      tmux({"new-session", "-d", "-x", std::to_string(kCols), "-y", std::to_string(kRows),
            "stty raw -echo; cat " + bytes + "; tmux -S " + sock + " wait-for -S replayed; sleep 60"});
  bool ok = started.exit_code == 0 && tmux({"wait-for", "replayed"}).exit_code == 0;
  const ProgramResult capture = tmux({"capture-pane", "-p", "-e", "-N", "-t", "0"});
  const ProgramResult cursor = tmux({"display", "-p", "-t", "0", "#{cursor_x} #{cursor_y} #{cursor_flag}"});
  tmux({"kill-server"});
  std::remove(bytes.c_str());
  ::rmdir(dir);
  ok = ok && capture.exit_code == 0 && cursor.exit_code == 0;
  EXPECT_TRUE(ok) << "tmux did not replay the stream";
  if (!ok) return false;
  out.cells = tmux_cells(capture.out);
  int shown = 0;
  ok = std::sscanf(cursor.out.c_str(), "%d %d %d", &out.x, &out.y, &shown) == 3;
  out.cursor_shown = shown != 0;
  return ok;
}

struct Difference {
  int x, y;
  Cell board, tmux;
};

std::vector<Difference> differences(const Cells& board, const Cells& tmux) {
  std::vector<Difference> d;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      const Cell& b = board[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      const Cell& t = tmux[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
      if (!(b == t)) d.push_back({x, y, b, t});
    }
  return d;
}

std::string row_text(const Screen& s, int y) {
  std::string r;
  for (int x = 0; x < kCols; ++x) r += static_cast<char>(s.at(x, y) & 0x7F);
  return r.erase(r.find_last_not_of(' ') + 1);
}

// A 120-line file to page and scroll through.
std::string lines_file() {
  static const std::string path = [] {
    const std::string p = temp_path("lines.txt");
    std::ofstream f(p);
    for (int i = 1; i <= 120; ++i) {
      char line[100];
      std::snprintf(line, sizeof line, "line %03d of the file: the quick brown fox jumps over the lazy dog\n", i);
      f << line;
    }
    return p;
  }();
  return path;
}

struct Program {
  const char* name;
  std::vector<std::string> command;
  std::string keys;  // a key script; empty: none
  // What the board's screen must show: that the program did its work.
  std::function<void(const Screen&)> shows;
  // The differences from tmux that are understood, and why; each must be there.
  std::function<std::vector<Difference>(const Screen&)> expected_differences = [](const Screen&) {
    return std::vector<Difference>{};
  };
};

// The program on the board's pty; what it wrote, and the board's screen.
void run_on_board(const Program& p, std::string& stream, Screen& screen) {
  char home[] = "/tmp/scanline-home-XXXXXX";
  ASSERT_TRUE(::mkdtemp(home));
  const std::string sent = temp_path(std::string(p.name) + ".in"), json = temp_path(std::string(p.name) + ".json");
  std::vector<std::string> args = {"run", "--pty", "--seconds", "30", "--record-input", sent, "--screen-json", json};
  if (!p.keys.empty()) {
    args.insert(args.end(), {"--keys", write_temp(std::string(p.name) + ".keys", p.keys + "\n")});
  } else {
    args.push_back("--no-realtime");  // nothing to wait for
  }
  args.insert(args.end(), {"--", "env", "LANG=C", "LC_ALL=C", "HOME=" + std::string(home), "LESSHISTFILE=-"});
  args.insert(args.end(), p.command.begin(), p.command.end());
  const ToolResult r = run_scanline(args);
  run_program({"rm", "-rf", home});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("env exited with status 0"), std::string::npos) << r.out;
  stream = read_file(sent);
  ASSERT_TRUE(parse_screen(read_file(json), screen));
}

void compare_with_tmux(const Program& p) {
  std::string stream;
  Screen board;
  ASSERT_NO_FATAL_FAILURE(run_on_board(p, stream, board));
  p.shows(board);
  Replay tmux;
  ASSERT_TRUE(replay_in_tmux(stream, tmux));
  const std::vector<Difference> got = differences(board_cells(board), tmux.cells);
  const std::vector<Difference> want = p.expected_differences(board);
  std::string unexplained;
  int unlisted = 0;
  for (const Difference& d : got) {
    bool listed = false;
    for (const Difference& w : want)
      listed = listed || (w.x == d.x && w.y == d.y && w.board == d.board && w.tmux == d.tmux);
    if (!listed && ++unlisted <= 8)
      unexplained += "(" + std::to_string(d.x) + ", " + std::to_string(d.y) + "): board " + describe(d.board) +
                     ", tmux " + describe(d.tmux) + "\n";
  }
  if (unlisted > 8) unexplained += std::to_string(unlisted) + " cells differ";
  EXPECT_EQ(unexplained, "") << p.name;
  EXPECT_EQ(got.size(), want.size()) << p.name << ": a listed difference is gone";
  // A character in the last column leaves the wrap pending: the board keeps
  // its cursor there, tmux counts it one column past the line.
  const int board_x = board.wrap_pending ? board.x + 1 : board.x;
  EXPECT_EQ(std::make_pair(board_x, board.y), std::make_pair(tmux.x, tmux.y)) << p.name << ": the cursor";
  EXPECT_EQ(board.cursor_type != "off", tmux.cursor_shown) << p.name << ": the cursor's visibility";
}

TEST(FullScreenPrograms, DialogMessageBox) {
  compare_with_tmux(
      {"dialog", {"dialog", "--msgbox", "Hello from the board", "8", "40"}, "wait:1.5s Enter", [](const Screen& s) {
         EXPECT_NE(row_text(s, 12).find("Hello from the board"), std::string::npos);
         EXPECT_EQ(s.at(20, 11), 0x80 | ('l' - 0x60)) << "the box's corner, in line drawing";
       }});
}

TEST(FullScreenPrograms, VimOpensAFileScrollsAndEdits) {
  compare_with_tmux(
      {"vim",
       {"vim", "-u", "NONE", "-N", "-i", "NONE", "-n", lines_file()},
       "wait:1.5s Ctrl+d Ctrl+e Ctrl+e Ctrl+y Ctrl+y Ctrl+y j j d d O \"new\" Esc wait:0.3s \":q!\" Enter",
       [](const Screen& s) {
         EXPECT_EQ(row_text(s, 0).substr(0, 8), "line 014");
         bool added = false;
         for (int y = 0; y < kRows; ++y) added = added || row_text(s, y) == "new";
         EXPECT_TRUE(added);
       }});
}

TEST(FullScreenPrograms, LessPagesForwardAndBack) {
  compare_with_tmux(
      {"less", {"less", lines_file()}, "wait:1.5s Space wait:0.2s j j k k k wait:0.3s q", [](const Screen& s) {
         EXPECT_EQ(row_text(s, 0).substr(0, 8), "line 029");
         EXPECT_EQ(row_text(s, 28).substr(0, 8), "line 057");
       }});
}

// A last line written to its last column, as top's is where its last
// process's line fills the width (on a busy machine, most likely): the
// cursor stays in the last column with the wrap pending.
TEST(FullScreenPrograms, ALineToTheLastColumnLeavesTheWrapPending) {
  compare_with_tmux({"full line", {"sh", "-c", "printf '\\033[2J\\033[30;1H%080d' 0"}, "", [](const Screen& s) {
                       EXPECT_EQ(row_text(s, 29), std::string(80, '0'));
                       EXPECT_TRUE(s.wrap_pending);
                     }});
}

// top writes its column header in inverse, 80 characters wide, then erases
// to the end of the line. The last character leaves the cursor on column 79
// with the wrap pending; the terminal, like a VT100, erases from the cursor's
// cell, so column 79 becomes a plain space. tmux takes the cursor to be past
// the line and erases nothing.
TEST(FullScreenPrograms, TopShowsOneScreen) {
  const auto header_row = [](const Screen& s) {
    for (int y = 0; y < kRows; ++y)
      if (row_text(s, y).find("PID USER") != std::string::npos) return y;
    return -1;
  };
  compare_with_tmux({"top",
                     {"top", "-n", "1"},
                     "",
                     [&](const Screen& s) {
                       EXPECT_GE(header_row(s), 0) << "no column header";
                       bool tasks = false;
                       for (int y = 0; y < kRows; ++y) tasks = tasks || row_text(s, y).rfind("Tasks:", 0) == 0;
                       EXPECT_TRUE(tasks) << "no summary";
                     },
                     [&](const Screen& s) {
                       return std::vector<Difference>{{79, header_row(s), {" ", false, false}, {" ", false, true}}};
                     }});
}

}  // namespace
