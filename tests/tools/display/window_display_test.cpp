// scanline run --window on a display (these tests run under xvfb-run; without
// a display they skip): the window shows the monitor's frame pixel for pixel,
// black with "no signal" when there is none, at the scale that fits the
// screen, and at the largest whole scale it holds once resized; keys typed
// into it reach the pty as the firmware's key tables say, Caps Lock with its
// LED in the title, a key held repeats at the keyboard's rate; its own keys
// toggle full screen and paste; closing the window ends the run, also while
// the board is held for GDB.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/display/x_display.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: these tests run under xvfb-run";
  }
};

void pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// A screen that holds still, the cursor hidden: any frame once it is drawn is
// the run's last.
std::string still_screen() { return write_temp("still.txt", "Scanline\r\nin a window\x1b[?25l"); }

// Waits for the run to end after the window is closed, as a user closes it.
void close_and_end(Background& run, unsigned long window) {
  ASSERT_TRUE(xtest::close_window(window));
  const auto status = run.wait(10);
  ASSERT_TRUE(status.has_value()) << "still running after the window was closed";
  EXPECT_EQ(*status, 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("ended by closing the window"), std::string::npos) << run.out();
}

// The window's picture is `frame` at `scale`, its top left corner at `left`,
// `top`, each dot a square of scale x scale pixels lit in `colour` or black;
// black all around it.
void expect_frame_at(const scanline::png::Image& shot, const scanline::png::Image& frame, unsigned scale, unsigned left,
                     unsigned top, const std::uint8_t (&colour)[3]) {
  long lit = 0, wrong = 0;
  for (unsigned y = 0; y < shot.height; ++y)
    for (unsigned x = 0; x < shot.width; ++x) {
      const bool inside = x >= left && y >= top && x < left + frame.width * scale && y < top + frame.height * scale;
      const bool on = inside && *frame.at((x - left) / scale, (y - top) / scale) != 0;
      const std::uint8_t* p = shot.at(x, y);
      const bool right =
          on ? p[0] == colour[0] && p[1] == colour[1] && p[2] == colour[2] : p[0] == 0 && p[1] == 0 && p[2] == 0;
      lit += on;
      wrong += !right;
    }
  EXPECT_GT(lit, 0) << "the frame shows the text";
  EXPECT_EQ(wrong, 0) << "pixels of the window that differ from the frame";
}

scanline::png::Image read_png(const std::string& path) {
  scanline::png::Image image;
  std::string error;
  EXPECT_TRUE(scanline::png::read(path, 1, &image, &error)) << error;
  return image;
}

TEST_F(Window, ShowsTheMonitorsFramePixelForPixel) {
  const struct {
    int scale;
    const char* colour;
    std::uint8_t rgb[3];
  } cases[] = {
      {1, "white", {0xFF, 0xFF, 0xFF}},
      {2, "amber", {0xFF, 0xB0, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.colour) + " at scale " + std::to_string(c.scale));
    const std::string png_path = temp_path("window-frame.png");
    Background run({"run", "--window", "--scale", std::to_string(c.scale), "--colour", c.colour, "--input",
                    still_screen(), "--png", png_path},
                   "window-frame");
    const unsigned long w = xtest::find_window(run.pid(), 10);
    ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
    pause(1);  // the text drawn and the cursor hidden
    EXPECT_EQ(xtest::title(w).find("no signal"), std::string::npos) << xtest::title(w);
    scanline::png::Image shot;
    std::string error;
    ASSERT_TRUE(xtest::screenshot(w, shot, error))
        << error << (run.running() ? ", running" : ", ended: ") << run.out() << run.err();
    close_and_end(run, w);

    const scanline::png::Image frame = read_png(png_path);
    ASSERT_EQ(shot.width, frame.width * static_cast<unsigned>(c.scale));
    ASSERT_EQ(shot.height, frame.height * static_cast<unsigned>(c.scale));
    expect_frame_at(shot, frame, static_cast<unsigned>(c.scale), 0, 0, c.rgb);
  }
}

// Without --scale: the largest whole scale whose window fits the screen's
// usable part, with room for a title bar (SDL takes that part from its
// environment where asked, as here for a laptop's 768 lines).
TEST_F(Window, OpensAtTheLargestWholeScaleThatFitsTheScreen) {
  const struct {
    const char* usable;  // null: Xvfb's whole 1600 x 1200 screen
    unsigned width, height;
  } cases[] = {
      {nullptr, 1280, 960},
      {"0,0,1366,768", 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usable ? c.usable : "the screen");
    if (c.usable) ::setenv("SDL_DISPLAY_USABLE_BOUNDS", c.usable, 1);
    Background run({"run", "--window", "--input", still_screen()}, "window-default-scale");
    ::unsetenv("SDL_DISPLAY_USABLE_BOUNDS");
    const unsigned long w = xtest::find_window(run.pid(), 10);
    ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
    scanline::png::Image shot;
    std::string error;
    ASSERT_TRUE(xtest::screenshot(w, shot, error)) << error;
    EXPECT_EQ(shot.width, c.width);
    EXPECT_EQ(shot.height, c.height);
    close_and_end(run, w);
  }
}

// Resized, the window shows the picture at the largest whole scale it holds,
// centred, black around it.
TEST_F(Window, AResizedWindowKeepsTheAspectAtAWholeScale) {
  const std::string png_path = temp_path("window-resized.png");
  Background run({"run", "--window", "--scale", "1", "--input", still_screen(), "--png", png_path}, "window-resized");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  pause(1);
  const struct {
    unsigned width, height, scale, left, top;
  } sizes[] = {
      {1400, 1100, 2, 60, 70},   // wide enough for 3 but not tall enough
      {1000, 700, 1, 180, 110},  // room for 1.56 x 1.46: whole dots at 1
  };
  // At the screen's corner, so that the screenshot is of the whole window.
  ASSERT_TRUE(shell("xdotool windowmove " + std::to_string(w) + " 0 0"));
  std::vector<scanline::png::Image> shots;
  for (const auto& s : sizes) {
    ASSERT_TRUE(shell("xdotool windowsize " + std::to_string(w) + " " + std::to_string(s.width) + " " +
                      std::to_string(s.height)));
    pause(0.5);
    scanline::png::Image shot;
    std::string error;
    ASSERT_TRUE(xtest::screenshot(w, shot, error)) << error;
    shots.push_back(shot);
  }
  close_and_end(run, w);
  const scanline::png::Image frame = read_png(png_path);
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    SCOPED_TRACE(std::to_string(sizes[i].width) + " x " + std::to_string(sizes[i].height));
    ASSERT_EQ(shots[i].width, sizes[i].width);
    ASSERT_EQ(shots[i].height, sizes[i].height);
    expect_frame_at(shots[i], frame, sizes[i].scale, sizes[i].left, sizes[i].top, {0xFF, 0xFF, 0xFF});
  }
}

// Ctrl+Enter asks the window manager for full screen, and again to leave it;
// the Enter goes to no one else.
TEST_F(Window, CtrlEnterTogglesFullScreen) {
  Background run({"run", "--window", "--input", still_screen()}, "window-full-screen");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  xtest::FullScreenRequests requests(w);
  ASSERT_TRUE(shell("xdotool windowfocus --sync " + std::to_string(w) + " key ctrl+Return"));
  EXPECT_EQ(requests.next(5), 1);
  ASSERT_TRUE(shell("xdotool key ctrl+Return"));
  EXPECT_EQ(requests.next(5), 0);
  close_and_end(run, w);
}

// Ctrl+Space types the clipboard, the middle button the primary selection,
// each character as its keys (a line break as Enter), Control let go around
// it though the user holds it.
TEST_F(Window, PasteTypesTheClipboardAndThePrimarySelection) {
  const xtest::SelectionOwner clipboard("CLIPBOARD", "echo hi\n"), primary("PRIMARY", "A~b");
  ASSERT_TRUE(clipboard.owned() && primary.owned());
  const std::string got = temp_path("window-paste.bin"), ready = temp_path("window-paste.ready");
  Background run({"run", "--window", "--pty", "--", "sh", "-c", raw_then_take(11, got, ready)}, "window-paste");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  ASSERT_TRUE(pty_line_raw(ready, 20)) << run.err();
  ASSERT_TRUE(shell("xdotool windowfocus --sync " + std::to_string(w) + " key ctrl+space"));
  pause(0.5);
  ASSERT_TRUE(shell("xdotool mousemove --window " + std::to_string(w) + " 100 100 click 2"));
  const auto status = run.wait(10);
  ASSERT_TRUE(status.has_value()) << "the command did not get its bytes";
  EXPECT_EQ(read_file(got), "echo hi\rA~b");
}

TEST_F(Window, NoSignalIsBlackAndSaysSo) {
  Background run({"run", "--window", "--elf", test_image("nested.elf")}, "window-no-signal");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  EXPECT_TRUE(xtest::title_shows(w, "no signal", 5)) << xtest::title(w);
  pause(0.5);
  scanline::png::Image shot;
  std::string error;
  ASSERT_TRUE(xtest::screenshot(w, shot, error)) << error;
  long lit = 0;
  for (std::uint8_t v : shot.pixels) lit += v != 0;
  EXPECT_EQ(lit, 0);
  close_and_end(run, w);
}

// A board held for GDB (here waiting for it to attach) leaves the window
// answering: its title says why nothing moves, and closing it ends the run.
TEST_F(Window, ABoardHeldForGdbLeavesTheWindowAnswering) {
  Background run({"run", "--window", "--gdb", "0", "--gdb-wait"}, "window-gdb-wait");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  EXPECT_TRUE(xtest::title_shows(w, "waiting for GDB", 5)) << xtest::title(w);
  close_and_end(run, w);
}

// A signal cuts a window's run short as any other: the window goes, the
// summary says so, and the process ends by the signal; also while the board
// is held for GDB.
TEST_F(Window, ASignalEndsAWindowsRunWithItsSummary) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held for GDB" : "running");
    std::vector<std::string> args = {"run", "--window"};
    if (held) args.insert(args.end(), {"--gdb", "0", "--gdb-wait"});
    Background run(args, "window-signal");
    const unsigned long w = xtest::find_window(run.pid(), 10);
    ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
    run.signal(SIGTERM);
    const auto status = run.wait(10);
    ASSERT_TRUE(status.has_value()) << "still running after SIGTERM";
    EXPECT_EQ(*status, 128 + SIGTERM) << run.out() << run.err();
    EXPECT_NE(run.out().find("stopped   ended by SIGTERM"), std::string::npos) << run.out();
  }
}

// Make and break, Shift, an extended arrow, Caps Lock with its LED command:
// what the firmware sends for them, as a program on the pty reads it.
TEST_F(Window, KeysTypedReachThePty) {
  const std::string got = temp_path("window-keys.bin"), ready = temp_path("window-keys.ready");
  Background run({"run", "--window", "--pty", "--", "sh", "-c", raw_then_take(6, got, ready)}, "window-keys");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  ASSERT_TRUE(pty_line_raw(ready, 20)) << run.err();
  EXPECT_TRUE(xtest::title_shows(w, "LEDs: off", 5)) << xtest::title(w);
  ASSERT_TRUE(shell("xdotool windowfocus --sync " + std::to_string(w) + " key --delay 40 a shift+b Up Caps_Lock c"));
  EXPECT_TRUE(xtest::title_shows(w, "LEDs: Caps", 5)) << xtest::title(w);
  const auto status = run.wait(10);
  ASSERT_TRUE(status.has_value()) << "the command did not get its six bytes";
  EXPECT_EQ(*status, 0) << run.out() << run.err();
  EXPECT_EQ(read_file(got), "aB\x1bOAC");
}

// The keyboard repeats a key held in the window at its own rate (500 ms, then
// 10.9 a second: eight repeats in 1.2 s, nine 'a's with the press). The
// host's auto-repeat (25 a second after 660 ms under Xvfb) is left out: let
// through, it brings the count to about 17.
TEST_F(Window, AKeyHeldRepeatsAtTheKeyboardsRate) {
  const std::string out = temp_path("window-held.bin");
  Background run({"run", "--window", "--serial-out", out}, "window-held");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  pause(0.7);  // the keyboard's self-test
  ASSERT_TRUE(shell("xdotool windowfocus --sync " + std::to_string(w) + " keydown a sleep 1.2 keyup a"));
  pause(0.2);
  close_and_end(run, w);
  const std::string typed = read_file(out);
  EXPECT_EQ(typed.find_first_not_of('a'), std::string::npos) << typed;
  EXPECT_GE(typed.size(), 4u) << "repeats while held";
  EXPECT_LE(typed.size(), 12u) << "no more than the keyboard's rate";
}

// The goal: bash on the pty, typed to in the window, answering on its screen.
TEST_F(Window, BashInTheWindowIsAWorkingTerminal) {
  const std::string record = temp_path("window-bash.in");
  Background run({"run", "--window", "--pty", "--record-input", record, "--", "bash", "--norc", "--noprofile"},
                 "window-bash");
  const unsigned long w = xtest::find_window(run.pid(), 10);
  ASSERT_NE(w, 0u) << (run.running() ? "running, " : "ended, ") << run.err();
  ASSERT_TRUE(shell("xdotool windowfocus --sync " + std::to_string(w) + " type --delay 40 'echo $((6*7))'"));
  ASSERT_TRUE(shell("xdotool key --delay 40 Return"));
  ASSERT_TRUE(shell("xdotool type --delay 40 exit"));
  ASSERT_TRUE(shell("xdotool key --delay 40 Return"));
  const auto status = run.wait(15);
  ASSERT_TRUE(status.has_value()) << "bash did not exit";
  EXPECT_EQ(*status, 0) << run.out() << run.err();
  EXPECT_NE(run.out().find("bash exited with status 0"), std::string::npos) << run.out();
  EXPECT_NE(read_file(record).find("42\r\n"), std::string::npos) << read_file(record);
}

}  // namespace
