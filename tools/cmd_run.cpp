// scanline run: boots an image on the virtual board, with the VGA monitor, the
// PS/2 keyboard and the serial host on its pins, and reports what happened.
// Its options are the table below (`scanline run --help`); the run itself is
// run_session.hpp's.
//
// --display window (or --window) shows the monitor in a window, --display text
// in the terminal the run is started in, and either puts the user's keys on
// the board's keyboard (display.hpp), in real time unless --no-realtime; the
// run then lasts until the user leaves the display, unless --frames,
// --seconds or a command on the pty ends it first.
// A command on the pty runs with LC_ALL=C, so that its programs send ASCII
// (the terminal shows no UTF-8: a byte above 127 is an inverse glyph), unless
// --keep-locale passes the caller's locale on.
// --boot0 fits JP1: BOOT0 is high at every reset, and the chip's ROM
// bootloader answers on the serial line instead of the image starting, until
// its Go starts an image (stm32flash -g); the figures then follow that image
// if it is --elf's, and are off otherwise.
// --gdb serves GDB's remote protocol on 127.0.0.1:PORT (0: a free port, which
// it prints); while a client is attached the run does not end by falling
// quiet. --gdb-wait holds the board at its reset vector until GDB continues.
// A fault enters the firmware's HardFault handler as on the chip; the run
// stops when that handler can never return, or the core locks up.
// --stop-on-fault stops at the faulting instruction instead.
// Without --frames or --seconds it runs until the input is sent and taken,
// the keys are typed and the terminal is quiet, then a few frames more, and
// on to a frame that shows the cursor; with a command on the pty, until the
// command exits and what it wrote is shown; with a pty alone, until it is
// interrupted.
#include <cstdio>
#include <string>
#include <utility>

#include "board/bench/firmware_facts.hpp"
#include "common/output_file.hpp"
#include "tools/cli.hpp"
#include "tools/command.hpp"
#include "tools/end_signals.hpp"
#include "tools/run_session.hpp"
#include "tools/run_summary.hpp"

namespace {

using scanline::cli::Options;
using scanline::cli::Place;

constexpr scanline::cli::OptionDoc kOptions[] = {
    {"--elf", "IMAGE", "the image to boot (default: firmware.elf beside scanline)"},
    {"--input", "FILE", "the bytes the serial host sends ('-': standard input, as it arrives)"},
    {"--keys", "SCRIPT", "a key script typed on the keyboard (the grammar of scanline keys)"},
    {"--baud", "9600|19200|115200", "the serial line's speed, with the strap wired to match (default 115200)"},
    {"--boot0", nullptr, "the chip's ROM bootloader answers on the serial line (BOOT0 high)"},
    {"--frames", "N", "run N frames of the monitor"},
    {"--seconds", "S", "run S seconds of the board's time", Place::Alternative},
    {"--png", "OUT", "the last frame as a picture; every frame, numbered, where OUT holds a %d"},
    {"--vcd", "OUT", "a waveform of the terminal's pins and a few firmware variables"},
    {"--report", "OUT.json", "the run's figures as JSON"},
    {"--serial-out", "FILE", "what the terminal sends, written as it arrives"},
    {"--pace", nullptr, "never send into a full receive FIFO"},
    {"--verbose", nullptr, "the report's detailed figures in the summary too"},
    {"--stop-on-fault", nullptr, "stop at a faulting instruction rather than enter HardFault"},
    {"--gdb", "PORT", "serve GDB's remote protocol on 127.0.0.1:PORT (0: a free port)"},
    {"--gdb-wait", nullptr, "hold the board at its reset vector until GDB continues", Place::Nested},
    {"--realtime", nullptr, "never ahead of the wall clock (implied by --pty and --display)"},
    {"--no-realtime", nullptr, "as fast as the host goes, with --pty or --display too", Place::Alternative},
    {"--record-input", "FILE", "the bytes that went to the terminal"},
    {"--screen-json", "OUT", "the screen the run leaves, as scanline screen --json writes it"},
    {"--pty", nullptr, "the serial line on a pseudo-terminal, whose path it prints"},
    {"--keep-locale", nullptr, "the command keeps the caller's locale (else LC_ALL=C, for ASCII)", Place::Nested},
    {"--", "CMD ARGS...", "a command run on the pty; the run ends once it has exited", Place::Nested},
    {"--display", "window|text", "the monitor live in a window or in this terminal, the user's keys on the board's"},
    {"--window", nullptr, "the same as --display window", Place::Alternative},
    {"--scale", "N", "each dot N x N in the window (1-8; default: the most that fits the screen)", Place::Nested},
    {"--colour", "white|green|amber", "the window's phosphor (default white)", Place::Nested},
    {"--per-byte-pixels", nullptr, "the pixel DMA an event a byte (the tests' reference)", Place::Hidden},
};
constexpr scanline::cli::Verb kVerb{
    "run", "boots an image on the virtual board with its monitor, keyboard and serial host, and reports the run",
    kOptions};

// Longest run the options may ask for: an hour of the terminal's time.
constexpr double kMaxSeconds = 3600;

// --frames and --seconds: above 0 and up to max.
Options::Take positive_number(const char* option, double max, bool whole, double& out) {
  return [=, &out](const std::string& text, std::string& error) {
    const auto n = scanline::cli::parse_number(text, max, whole);
    if (n)
      out = *n;
    else
      error = std::string(option) + " wants " + (whole ? "a whole number" : "a number of seconds") +
              " above 0 and up to " + std::to_string(static_cast<long>(max)) + ", not '" + text + "'";
    return n.has_value();
  };
}

Options::Take gdb_port(std::optional<std::uint16_t>& out) {
  return [&out](const std::string& v, std::string& e) {
    const auto n = scanline::cli::parse_number(v, 65535, true);
    if (!n && v != "0") {
      e = "--gdb wants a TCP port from 0 (any free one) to 65535, not '" + v + "'";
      return false;
    }
    out = static_cast<std::uint16_t>(n ? *n : 0);
    return true;
  };
}

Options::Take baud(std::uint32_t& out) {
  return [&out](const std::string& v, std::string& e) {
    for (const std::uint32_t b : board::bench::kStrapBauds)
      if (v == std::to_string(b)) {
        out = b;
        return true;
      }
    e = "--baud is 9600, 19200 or 115200 (the speeds the strap selects), not '" + v + "'";
    return false;
  };
}

// --scale and --colour: the window's look.
Options::Take window_scale(scanline::RunOptions& o) {
  return [&o, scale = scanline::cli::whole_number("--scale", scanline::DisplayOptions::kMaxScale,
                                                  o.display_options.scale)](const std::string& v, std::string& e) {
    o.window_look = true;
    return scale(v, e);
  };
}

Options::Take window_colour(scanline::RunOptions& o) {
  return [&o](const std::string& v, std::string& e) {
    const auto p = scanline::phosphor(v);
    if (!p) e = "--colour is white, green or amber, not '" + v + "'";
    if (p) o.display_options.colour = *p;
    o.window_look = true;
    return p.has_value();
  };
}

Options::Take display(scanline::DisplayKind& out) {
  return [&out](const std::string& v, std::string& e) {
    const auto kind = scanline::display_kind(v);
    if (!kind) e = "--display is window or text, not '" + v + "'";
    if (kind) out = *kind;
    return kind.has_value();
  };
}

Options::Take picture_name(std::string& out) {
  return [&out](const std::string& v, std::string& e) {
    if (v.find('%') != std::string::npos && !scanline::numbered_pattern(v)) {
      e = "--png takes a file name, or one with a single %d for every frame's number, not '" + v + "'";
      return false;
    }
    out = v;
    return true;
  };
}

// A stream the run writes as it goes would land on the display's terminal.
bool on_stdout(const std::string& path) { return !path.empty() && scanline::standard_stream_at(path) == stdout; }

// The options that do not go together, in the order they are checked.
bool check_together(scanline::RunOptions& o, std::string& error) {
  const std::pair<bool, const char*> rules[] = {
      {o.frames && o.seconds > 0, "--frames and --seconds both say how long to run; give one"},
      {o.gdb_wait && !o.gdb_port, "--gdb-wait waits for GDB: give --gdb PORT too"},
      {!o.command.empty() && !o.pty, "a command after -- runs on the pty: give --pty"},
      {o.keep_locale && o.command.empty(), "--keep-locale is the locale of the command on the pty: give -- CMD"},
      {!o.command.empty() && o.frames,
       "the command on the pty ends the run, so --frames does not apply; --seconds caps it"},
      {o.realtime && o.no_realtime, "--realtime and --no-realtime contradict each other; give one"},
      {o.pty && o.input == "-", "--input - and --pty both feed the serial line live; give one"},
      {o.pace && o.boot0, "--pace paces by the terminal's receive FIFO; the bootloader --boot0 starts has none"},
      {o.window_look && o.display != scanline::DisplayKind::Window,
       "--scale and --colour are the window's: give --display window too"},
      {o.display == scanline::DisplayKind::Text && o.input == "-",
       "--input - and --display text both read standard input; give one"},
      {o.display == scanline::DisplayKind::Text && (on_stdout(o.serial_out) || on_stdout(o.record_input)),
       "--display text draws on standard output: write --serial-out and --record-input to a file"},
  };
  for (const auto& [broken, message] : rules)
    if (broken) {
      error = message;
      return false;
    }
  o.realtime = o.realtime || ((o.pty || o.display != scanline::DisplayKind::None) && !o.no_realtime);
  if (o.elf.empty()) o.elf = scanline::cli::beside_executable("firmware.elf");
  return true;
}

bool parse_options(const scanline::Args& args, scanline::RunOptions& o, std::string& error) {
  double frames = 0;
  bool window = false;
  if (!Options(kVerb)
           .value("--elf", o.elf)
           .value("--input", o.input)
           .value("--keys", o.keys)
           .value("--baud", baud(o.baud))
           .flag("--boot0", o.boot0)
           .value("--frames", positive_number("--frames", kMaxSeconds * 60, true, frames))
           .value("--seconds", positive_number("--seconds", kMaxSeconds, false, o.seconds))
           .value("--png", picture_name(o.png))
           .value("--vcd", o.vcd)
           .value("--report", o.report)
           .value("--serial-out", o.serial_out)
           .flag("--pace", o.pace)
           .flag("--verbose", o.verbose)
           .flag("--stop-on-fault", o.stop_on_fault)
           .value("--gdb", gdb_port(o.gdb_port))
           .flag("--gdb-wait", o.gdb_wait)
           .flag("--realtime", o.realtime)
           .flag("--no-realtime", o.no_realtime)
           .value("--record-input", o.record_input)
           .value("--screen-json", o.screen_json)
           .flag("--pty", o.pty)
           .flag("--keep-locale", o.keep_locale)
           .rest(o.command, "-- needs a command to run on the pty after it")
           .value("--display", display(o.display))
           .flag("--window", window)
           .value("--scale", window_scale(o))
           .value("--colour", window_colour(o))
           .flag("--per-byte-pixels", o.per_byte_pixels)
           .parse(args, error))
    return false;
  o.frames = static_cast<std::uint64_t>(frames);
  if (window) o.display = scanline::DisplayKind::Window;
  return check_together(o, error);
}

int run(const scanline::Args& args) {
  scanline::RunOptions o;
  std::string error;
  if (!parse_options(args, o, error)) return scanline::usage_error(kVerb.name, error);
  int status, cut_short_by;
  {
    scanline::RunSession session(o);
    status = session.run();
    cut_short_by = session.cut_short_by();
  }
  // Outputs written, temporary files gone, the summary out: the signal that
  // cut the run short now ends the process as it would have.
  if (cut_short_by) scanline::die_of(cut_short_by);
  return status;
}

const scanline::Registration reg{{&kVerb, &run}};

}  // namespace
