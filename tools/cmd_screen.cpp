// scanline screen [--json] [--crlf] [--png OUT.png [--scale N] [--frame N]] [--native | --elf IMAGE] FILE:
// feeds a byte stream to the terminal and prints the screen it leaves; with
// --png also writes the picture the monitor shows.
//
// Two backends with one contract. Where the firmware image exists (beside the
// tool, or given with --elf) the bytes go over the serial line of the virtual
// board running it, and the screen is read out of its RAM; the picture is the
// monitor's. --native, or no image, runs the firmware's logic linked into
// this process instead, with the frame driver for the picture.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "board/bench/screen_readout.hpp"
#include "board/bench/serial_settle.hpp"
#include "common/output_file.hpp"
#include "common/png.hpp"
#include "firmware/vga-min.hpp"
#include "host/frame_driver.hpp"
#include "host/hw.hpp"
#include "host/terminal_state.hpp"
#include "tools/cli.hpp"
#include "tools/command.hpp"
#include "tools/screen.hpp"
#include "tools/screen_picture.hpp"

namespace {

using scanline::cli::Place;
constexpr scanline::cli::OptionDoc kOptions[] = {
    {"--json", nullptr, "one JSON object (cells, cursor, modes, wrap_pending) in place of the text"},
    {"--crlf", nullptr, "CR LF sent for each LF, as a tty's onlcr does"},
    {"--png", "OUT.png", "also the picture the monitor shows, 640 x 480"},
    {"--scale", "N", "each dot N x N in the picture (1-8)", Place::Nested},
    {"--frame", "N", "the Nth frame after the last byte (1-3600); default: the first that shows the cursor",
     Place::Nested},
    {"--native", nullptr, "the firmware's logic linked into this tool, not the image on the board"},
    {"--elf", "IMAGE", "the image to run on the board (default: firmware.elf beside scanline)", Place::Alternative},
    {"FILE", nullptr, "the byte stream ('-': standard input)", Place::Operand},
};
constexpr scanline::cli::Verb kVerb{"screen", "feeds a byte stream to the terminal and prints the screen it leaves",
                                    kOptions};
constexpr int kMaxScale = 8;

struct ScreenOptions {
  bool json = false;
  bool crlf = false;  // LF sent as CR LF
  std::string file;   // "-" for standard input
  std::string png;    // picture to write, empty for none
  int scale = 0;      // 0: not given (1)
  int frame = 0;      // 0: not given (the first frame that shows the cursor)
  bool native = false;
  std::string elf;  // the board's image, empty: the default one if it exists
};

// False, with a message, for an unknown option, a bad or missing option value,
// or a missing or extra FILE.
bool parse_options(const scanline::Args& args, ScreenOptions& opts, std::string& error) {
  std::vector<std::string> files;
  if (!scanline::cli::Options(kVerb)
           .flag("--json", opts.json)
           .flag("--crlf", opts.crlf)
           .flag("--native", opts.native)
           .value("--png", opts.png, "--png needs an output file name")
           .value("--elf", opts.elf, "--elf needs an image")
           .value("--scale", scanline::cli::whole_number("--scale", kMaxScale, opts.scale), "--scale needs a number")
           .value("--frame", scanline::cli::whole_number("--frame", scanline::kMaxPictureFrame, opts.frame),
                  "--frame needs a number")
           .operands(files, 1,
                     [&](const std::string& extra) {
                       return "more than one FILE given ('" + files[0] + "', '" + extra + "')";
                     })
           .parse(args, error))
    return false;
  if (files.empty()) {
    error = "missing FILE (usage: scanline " + scanline::cli::usage(kVerb) + "; '-' reads standard input)";
    return false;
  }
  opts.file = files[0];
  if (opts.png.empty() && (opts.scale || opts.frame)) {
    error = "--scale and --frame go with --png OUT.png";
    return false;
  }
  if (opts.native && !opts.elf.empty()) {
    error = "--native runs the host build, --elf the board: give one";
    return false;
  }
  return true;
}

// The board backend: the image runs on the virtual board, the bytes arrive
// on its serial line at 115200 baud (paced, so none is lost).
int run_on_board(const ScreenOptions& opts, const std::string& elf, const std::vector<uint8_t>& bytes) {
  std::string error;
  const auto image = scanline::cli::load_board_image(elf, error);
  if (!image || !board::bench::terminal_image(*image, error)) return scanline::usage_error(kVerb.name, error);

  board::bench::RigOptions ro;
  ro.pace = true;
  ro.keyboard_self_test = false;
  ro.profile = false;
  const std::unique_ptr<board::bench::Rig> rig = board::bench::make_rig(*image, ro, error);
  if (!rig) return scanline::usage_error(kVerb.name, error);
  const board::RunResult r =
      board::bench::feed_and_settle(*rig, bytes, board::bench::settle_limit(bytes.size(), ro.baud));
  if (!r.ok() || !r.message.empty()) {
    std::fprintf(stderr, "scanline screen: the terminal on the board stopped: %s\n", r.message.c_str());
    return 1;
  }
  if (!opts.png.empty()) {
    scanline::Picture picture;
    if (!board::bench::screen_picture(*rig, opts.frame, picture, error)) {
      std::fprintf(stderr, "scanline screen: %s\n", error.c_str());
      return 1;
    }
    if (!scanline::png::write(opts.png, picture, opts.scale, &error)) return scanline::usage_error(kVerb.name, error);
  }
  scanline::ScreenState screen;
  if (!board::bench::read_screen(*rig, screen, error)) return scanline::usage_error(kVerb.name, error);
  if (opts.json)
    scanline::print_screen_json(stdout, screen);
  else
    scanline::print_screen_text(stdout, screen, ::isatty(STDOUT_FILENO));
  return 0;
}

int run(const scanline::Args& args) {
  ScreenOptions opts;
  std::string error;
  if (!parse_options(args, opts, error)) return scanline::usage_error(kVerb.name, error);
  const std::string elf = opts.elf.empty() ? scanline::cli::beside_executable("firmware.elf") : opts.elf;
  if (!scanline::cli::outputs_apart({{"FILE", opts.file}, {"--elf", elf}}, {{"--png", opts.png}}, error) ||
      (!opts.png.empty() && !scanline::OutputFile::check(opts.png, error)))
    return scanline::usage_error(kVerb.name, error);

  std::string text;
  if (!scanline::cli::read_input(opts.file, text, error)) return scanline::usage_error(kVerb.name, error);
  // The terminal powers up with auto-CR off, as the hardware does, so plain
  // Unix text needs what a tty's onlcr does on the way out: CR before each LF.
  std::vector<uint8_t> bytes;
  for (const char c : text) {
    if (opts.crlf && c == '\n') bytes.push_back('\r');
    bytes.push_back(static_cast<uint8_t>(c));
  }

  if (!opts.native && (!opts.elf.empty() || scanline::cli::file_exists(elf))) return run_on_board(opts, elf, bytes);

  // For a picture the video runs as on the board: started before the terminal
  // reset, with the frame driver as TIM3, DMA and monitor.
  std::optional<hw_host::FrameDriver> video;
  if (!opts.png.empty()) {
    hw_host::reset();
    video.emplace();
    VGA_Init();
  }

  scanline::host_terminal_reset();
  scanline::host_receive(bytes.data(), bytes.size());
  scanline::host_drain();

  if (video) {
    const scanline::Picture picture = scanline::host_screen_picture(*video, opts.frame);
    if (!scanline::png::write(opts.png, picture, opts.scale, &error)) return scanline::usage_error(kVerb.name, error);
  }

  const scanline::ScreenState screen = terminal_screen();
  if (opts.json)
    scanline::print_screen_json(stdout, screen);
  else
    scanline::print_screen_text(stdout, screen, ::isatty(STDOUT_FILENO));
  return 0;
}

const scanline::Registration reg{{&kVerb, &run}};

}  // namespace
