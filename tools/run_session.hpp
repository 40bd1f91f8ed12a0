// One `scanline run`, as the steps it takes in order: open the outputs (and
// read the inputs), build the bench, choose how the run ends, run, write the
// outputs, summarise. cmd_run.cpp parses the options into RunOptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/bench/report.hpp"
#include "board/bench/rig.hpp"
#include "board/bench/screen_readout.hpp"
#include "board/chip/vcd.hpp"
#include "board/debug/gdb_stub.hpp"
#include "common/key_script.hpp"
#include "common/output_file.hpp"
#include "tools/cli.hpp"
#include "tools/display.hpp"
#include "tools/end_signals.hpp"
#include "tools/run_live.hpp"
#include "tools/run_summary.hpp"

namespace scanline {

struct RunOptions {
  std::string elf;
  std::string input;  // "-": standard input, as a live stream
  std::string keys;
  std::uint32_t baud = 115200;
  bool boot0 = false;  // the chip starts its ROM's bootloader
  std::uint64_t frames = 0;
  double seconds = 0;
  std::string png, vcd, report, serial_out;
  bool pace = false;
  bool verbose = false;
  bool stop_on_fault = false;
  std::optional<std::uint16_t> gdb_port;
  bool gdb_wait = false;
  bool realtime = false;     // in step with the wall clock: asked for, or implied by --pty or --display
  bool no_realtime = false;  // a pty run as fast as the host goes
  bool pty = false;
  std::vector<std::string> command;  // run on the pty
  bool keep_locale = false;          // the command gets the caller's locale, not LC_ALL=C
  std::string record_input, screen_json;
  DisplayKind display = DisplayKind::None;
  DisplayOptions display_options;
  bool window_look = false;      // --scale or --colour given
  bool per_byte_pixels = false;  // the pixel DMA an event a byte, as the reference of the whole-line transfers
};

class StdinStream;
class Progress;

class RunSession {
 public:
  explicit RunSession(const RunOptions& options);
  ~RunSession();
  RunSession(const RunSession&) = delete;
  RunSession& operator=(const RunSession&) = delete;

  // The run's exit status: 0 for a run whose verdict is ok, 1 for one that
  // needs a look (its summary says why), kExitUsage (with one line on
  // standard error) for an input, an image or an output it could not take.
  int run();
  // The signal that cut the run short, once run() has returned: the caller
  // ends the process by it once the session is gone (die_of). 0 for none.
  int cut_short_by() const { return cut_short_by_; }

 private:
  // How the run ends, when nothing stops it first.
  enum class End : std::uint8_t {
    ByItself,  // the pty's command ends it, or a signal
    Display,   // leaving the display (closing the window, the text display's leave key)
    Frames,    // --frames
    Seconds,   // --seconds
    Quiet,     // the input taken, the keys typed, the line quiet
  };

  bool read_inputs(std::string& error);
  bool outputs_meet(std::string& error);
  bool open_outputs(std::string& error);
  bool build_bench(std::string& error);
  void trace_pins();
  bool connect_serial(std::string& error);
  bool attach_gdb(std::string& error);
  bool open_display(std::string& error);
  void close_display();
  // The flash holds another image: `who` put it there ("GDB loaded").
  void flash_loaded(const char* who);
  void bootloader_started();
  End choose_end() const;
  void run_to(End end);
  bool tick();
  void decide_stop(const std::string& closed_output);
  board::RunResult settle(board::bench::RunStop& settled);
  bool write_outputs(std::string& error);
  bool write_picture(std::string& error);
  bool write_screen_json(std::string& error);
  int summarise() const;

  const RunOptions& o_;
  std::optional<EndSignals> signals_;  // caught from the inputs read to the summary
  // Read and opened before the run.
  std::optional<board::Image> image_;
  std::string input_;
  std::vector<KeyAction> actions_;
  bool every_frame_ = false;  // --png names one file a frame
  std::string first_png_;     // the picture's file, or the first frame's
  std::vector<cli::NamedFile> inputs_;
  std::vector<cli::NamedFile> outputs_named_;  // --png first: with every frame, the frame's as it comes
  OutputFile vcd_file_;
  // The bench, in the order it is built (and so torn down backwards).
  std::unique_ptr<board::bench::Rig> rig_;
  std::unique_ptr<board::bench::RunRecord> record_;
  std::unique_ptr<board::bench::CursorWatch> cursor_;  // the terminal's image only
  std::string png_error_;
  std::unique_ptr<board::VcdWriter> vcd_;
  std::unique_ptr<StdinStream> stdin_stream_;
  std::unique_ptr<LiveRun> live_;
  std::unique_ptr<board::GdbStub> gdb_;
  std::unique_ptr<LiveDisplay> display_;  // closed once the run is over, before anything is printed
  // The run and what it left.
  std::unique_ptr<Progress> progress_;
  std::uint64_t bootloader_starts_ = 0;  // the ROM's Go, as far as seen
  bool display_left_ = false;
  std::string left_by_;
  std::optional<DisplayCost> display_cost_;
  End end_ = End::Quiet;
  std::optional<LiveRun::Failed> failed_output_;  // a stream written as the run went
  int cut_short_by_ = 0;
  board::RunResult result_;
  board::bench::RunStop stop_;
  std::optional<board::bench::RunReport> report_;
  std::vector<std::string> outputs_;  // written, for the summary to name
  std::string writing_;               // the output being written at the end
};

}  // namespace scanline
