// Runs build/scanline as a user would and collects what it printed; and what
// the tests around it share: the build's paths and temporary files, a shell
// command, bounded waits.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/png.hpp"

struct ToolResult {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// A run's summary with its wraps undone: it wraps at spaces under a
// ten-column hanging indent, and where a wrap falls depends on how long the
// checkout's paths are, so phrases are looked for in this.
std::string unwrapped(std::string summary);

// Runs the scanline binary of this build with the given arguments. `stdin_data`
// is fed to its standard input.
ToolResult run_scanline(const std::vector<std::string>& args, const std::string& stdin_data = {});

// Where the tool's standard streams lead, for tests of the streams themselves.
struct ToolStreams {
  int stdin_fd = -1;        // >= 0: this descriptor as standard input (else /dev/null)
  std::string stdout_path;  // non-empty: standard output opened on this path (`out` stays empty)
};
ToolResult run_scanline(const std::vector<std::string>& args, const ToolStreams& streams);

// The host build's picture of the screen `input_path` leaves, from `scanline
// screen --native --png` with `options` (--frame, --scale); a failure of the
// test if it cannot be had.
scanline::png::Image native_picture(const std::vector<std::string>& options, const std::string& input_path);

// The scanline binary of this build run in the background, for a test that
// talks to it while it runs (a debugger, the pty, the window): its standard
// output and error go to files named after `name`; with `input` its standard
// input is a pipe the test writes to, else /dev/null. The signals `ignored`
// start ignored, as nohup leaves SIGHUP.
class Background {
 public:
  Background(const std::vector<std::string>& args, const std::string& name, bool input = false,
             const std::vector<int>& ignored = {});
  ~Background();  // kills it if it still runs
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  int input() const { return input_; }  // the pipe's end, -1 once closed
  void close_input();
  void signal(int signo) const;
  // Its exit status (128 + the signal for one killed) once it ended, waited
  // for up to `seconds`; nullopt while it runs.
  std::optional<int> wait(double seconds);
  bool running() { return pid_ > 0 && !wait(0).has_value(); }
  // Its standard output's first line, without the line feed, waited for up to
  // `seconds`; what it wrote if it ended or the time ran out first.
  std::string first_line(double seconds);
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  std::optional<int> status_;
  std::string out_, err_;
};

// The port of "GDB server on 127.0.0.1:PORT" on the run's standard error,
// waited for up to `seconds`; -1 if it did not come.
int gdb_port_of(const Background& run, double seconds);

// A status from waitpid as a shell reports it: the exit code, or 128 + the
// signal for one killed.
int exit_status(int wait_status);

// Asks `done` every `every_ms` until it says yes or `seconds` have passed;
// whether it did.
bool poll_until(const std::function<bool()>& done, double seconds, int every_ms = 10);

// How long this machine takes now for a short run of the tool from its start
// to its exit (loading the image, building the board, a frame, the summary):
// a test that needs the wall clock takes its margins from it, for a machine
// loaded or slowed by the sanitizers.
double quick_run_seconds();

// Runs `command` through the shell, its standard error dropped; whether it
// exited 0, and what it wrote in `output`.
bool shell(const std::string& command, std::string* output = nullptr);

// A shell command for the pty that sets its line raw, says so in the file
// `ready`, then takes `count` bytes into the file `got`: a test types once
// pty_line_raw(ready) (what it types during the keyboard's self-test the
// keyboard holds), so that no byte meets the line's cooked settings.
std::string raw_then_take(int count, const std::string& got, const std::string& ready);
// Whether that command set its line raw within `seconds`.
bool pty_line_raw(const std::string& ready, double seconds);

// The whole contents of a file, empty if it cannot be read.
std::string read_file(const std::string& path);
// `text`'s lines, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// Path of a file in the source tree, e.g. source_path("examples/demo.ans").
std::string source_path(const std::string& relative);
// Path of the terminal's firmware image (build/firmware.elf).
std::string firmware_image();
// Path of one of the board's test images, e.g. test_image("nested.elf").
std::string test_image(const std::string& name);
// A fresh path in the build's temporary folder for test outputs.
std::string temp_path(const std::string& name);
// `bytes` in the file temp_path(name); its path.
std::string write_temp(const std::string& name, const std::string& bytes);
