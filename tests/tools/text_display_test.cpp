// scanline run --display text, sat at in a tmux pane as a user would: bash on
// the pty answers what is typed there; the keys tmux sends for arrows, the
// function keys and Control reach the program on the pty as the firmware's
// own sequences; Ctrl-] ends the run with its summary; and the terminal is
// left as it was found (its settings, the main screen, the cursor shown),
// after the leave key and after a signal alike.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "firmware/ps2table.hpp"
#include "tests/tools/host_programs.hpp"
#include "tests/tools/run_tool.hpp"

namespace {

// Generous: the board paced by the wall clock on a loaded machine.
constexpr double kWait = 20;

// One tmux server of its own, with one pane that runs `script` under sh.
class Pane {
 public:
  // `script` is given the pane's own folder.
  explicit Pane(const std::function<std::string(const std::string& dir)>& script) {
    char dir[] = "/tmp/scanline-text-XXXXXX";  // short: a socket's path is limited
    dir_ = ::mkdtemp(dir) ? dir : "";
    sock_ = dir_ + "/s";
    started_ = tmux({"new-session", "-d", "-x", "100", "-y", "40", "sh", "-c", script(dir_)}).exit_code == 0;
  }
  ~Pane() {
    tmux({"kill-server"});
    shell("rm -rf " + dir_);
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool started() const { return started_; }
  std::string dir() const { return dir_; }
  // tmux's key names: "Up", "F1", "C-]", or text with -l.
  bool send(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "0"};
    args.insert(args.end(), keys.begin(), keys.end());
    return tmux(args).exit_code == 0;
  }
  std::string screen() { return tmux({"capture-pane", "-p", "-t", "0"}).out; }
  bool shows(const std::string& text, double seconds = kWait) {
    return poll_until([&] { return screen().find(text) != std::string::npos; }, seconds, 50);
  }
  std::string format(const std::string& f) { return tmux({"display", "-p", "-t", "0", f}).out; }

 private:
  ProgramResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"timeout", "20", "tmux", "-S", sock_, "-f", "/dev/null"});
    return run_program(args);
  }
  std::string dir_, sock_;
  bool started_ = false;
};

std::string scanline_binary() { return std::string(SCANLINE_BINARY_DIR) + "/scanline"; }

// The pane's script: the terminal's settings before and after the run, the
// run's exit status, its pid (for a signal); `run` is scanline's arguments.
std::function<std::string(const std::string&)> around_run(const std::string& run) {
  return [run](const std::string& d) {
    return "stty -g > " + d + "/before; LC_ALL=C.UTF-8 sh -c 'echo $$ > " + d + "/pid; exec " + scanline_binary() +
           " run " + run + "'; echo \"exit $?\"; stty -g > " + d + "/after; sleep 600";
  };
}

void expect_terminal_back(Pane& pane) {
  ASSERT_TRUE(poll_until([&] { return !read_file(pane.dir() + "/after").empty(); }, kWait, 50)) << pane.screen();
  EXPECT_EQ(read_file(pane.dir() + "/after"), read_file(pane.dir() + "/before")) << "the line settings";
  EXPECT_EQ(pane.format("#{alternate_on} #{cursor_flag}"), "0 1\n") << "the main screen, the cursor shown";
}

TEST(TextDisplay, BashAnswersOnTheScreenAndTheLeaveKeyEndsTheRun) {
  Pane run(around_run("--display text --pty -- bash --norc --noprofile"));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.shows("Ctrl-] leaves | 115200 baud | running")) << run.screen();
  ASSERT_TRUE(run.shows("bash-")) << run.screen();
  ASSERT_TRUE(run.send({"-l", "echo $((6*7))"}));
  ASSERT_TRUE(run.send({"Enter"}));
  EXPECT_TRUE(run.shows("\n42\n")) << run.screen();
  ASSERT_TRUE(run.send({"C-]"}));
  EXPECT_TRUE(run.shows("ended by Ctrl-]")) << run.screen();
  EXPECT_TRUE(run.shows("verdict")) << run.screen();
  EXPECT_TRUE(run.shows("exit ")) << run.screen();
  expect_terminal_back(run);
}

// What the firmware sends for each key, from its own table.
std::string sent_for(std::uint8_t key) { return std::string("\x1b") + Ansi_Key_Sequences[key - F1_KEY]; }

TEST(TextDisplay, KeysReachTheProgramAsTheTerminalsOwnSequences) {
  const std::string expected = sent_for(UP_KEY) + sent_for(LEFT_KEY) + sent_for(F1_KEY) + sent_for(F5_KEY) +
                               sent_for(F12_KEY) + sent_for(HOME_KEY) + sent_for(PAGE_DOWN_KEY) + sent_for(DELETE_KEY) +
                               "\x01" + "Xy" + "\x08" + "\r";
  // The pane's folder is made when it starts: the command writes beside the
  // tool, in the build's test folder.
  const std::string got = temp_path("text-display-keys.bin"), ready = temp_path("text-display-keys.ready");
  std::remove(got.c_str());
  Pane run(around_run("--display text --pty -- sh -c \"" +
                      raw_then_take(static_cast<int>(expected.size()), got, ready) + "\""));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.shows("Ctrl-] leaves")) << run.screen();
  ASSERT_TRUE(pty_line_raw(ready, kWait)) << run.screen();
  for (const char* k : {"Up", "Left", "F1", "F5", "F12", "Home", "PageDown", "DC", "C-a", "X", "y", "BSpace", "Enter"})
    ASSERT_TRUE(run.send({k}));
  EXPECT_TRUE(run.shows("exited with status 0")) << run.screen();
  EXPECT_EQ(read_file(got), expected);
  expect_terminal_back(run);
}

// A signal that ends the run, and signals whose default kills the process
// (SIGTERM too, in a run without the wall clock's pacing, which does not catch
// it): the terminal is put back either way.
TEST(TextDisplay, ASignalLeavesTheTerminalAsItWas) {
  const struct {
    const char* run;
    int signo;
    const char* shows;
  } cases[] = {
      {"--display text", SIGTERM, "SIGTERM"},  // in the summary
      {"--display text --no-realtime", SIGTERM, "exit 143"},
      {"--display text", SIGABRT, "exit 134"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.run) + ", signal " + std::to_string(c.signo));
    Pane run(around_run(c.run));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows("Ctrl-] leaves")) << run.screen();
    const std::string pid = read_file(run.dir() + "/pid");
    ASSERT_FALSE(pid.empty());
    ::kill(std::stoi(pid), c.signo);
    EXPECT_TRUE(run.shows(c.shows)) << run.screen();
    expect_terminal_back(run);
  }
}

}  // namespace
