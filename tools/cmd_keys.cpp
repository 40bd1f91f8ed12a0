// scanline keys: types a key script on the simulated PS/2 keyboard and shows
// what the firmware sent to the host and to the keyboard.
//
// The keyboard clocks its frames edge by edge into the firmware's edge
// handler; the main loop's keyboard step (PS2_Task) runs whenever PS2_Buf
// holds a byte; the serial transmitter drains TxBuf. The grammar of a key
// script is described in common/key_script.hpp and in README.md.
#include <cstdio>
#include <string>

#include "common/key_script.hpp"
#include "common/output_file.hpp"
#include "firmware/ps2.hpp"
#include "firmware/serial.hpp"
#include "firmware/vga-min.hpp"
#include "host/hw.hpp"
#include "host/ps2_keyboard.hpp"
#include "tools/cli.hpp"
#include "tools/command.hpp"

namespace {

using scanline::cli::Place;
constexpr scanline::cli::OptionDoc kOptions[] = {
    {"--json", nullptr, "one JSON object: the bytes to the host and to the keyboard, the modifiers, the state"},
    {"--vcd", "OUT", "the keyboard's two lines as a waveform"},
    {"FILE", nullptr, "the key script ('-': standard input)", Place::Operand},
};
constexpr scanline::cli::Verb kVerb{"keys", "types a key script on the keyboard of the host build's firmware",
                                    kOptions};

// Printable ASCII as it is, the rest as C escapes (\e for ESC).
std::string readable(const std::vector<uint8_t>& bytes) {
  std::string s = "\"";
  for (uint8_t b : bytes) {
    switch (b) {
      case 0x1B:
        s += "\\e";
        break;
      case '\r':
        s += "\\r";
        break;
      case '\n':
        s += "\\n";
        break;
      case '\t':
        s += "\\t";
        break;
      case '\b':
        s += "\\b";
        break;
      case '"':
        s += "\\\"";
        break;
      case '\\':
        s += "\\\\";
        break;
      default:
        if (b >= 0x20 && b < 0x7F) {
          s += static_cast<char>(b);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", b);
          s += buf;
        }
    }
  }
  return s + "\"";
}

void print_hex(const char* title, const std::vector<uint8_t>& bytes, bool text) {
  std::printf("%s (%zu byte%s):", title, bytes.size(), bytes.size() == 1 ? "" : "s");
  if (bytes.empty()) {
    std::printf(" none\n");
    return;
  }
  for (size_t i = 0; i < bytes.size(); ++i) std::printf("%s%02X", i % 16 ? " " : "\n  ", bytes[i]);
  std::printf("\n");
  if (text) std::printf("  %s\n", readable(bytes).c_str());
}

std::string json_bytes(const std::vector<uint8_t>& bytes) {
  std::string s = "[";
  for (size_t i = 0; i < bytes.size(); ++i) s += (i ? ", " : "") + std::to_string(bytes[i]);
  return s + "]";
}

int run(const scanline::Args& args) {
  bool json = false;
  std::string vcd, text, problem;
  std::vector<std::string> files;
  if (!scanline::cli::Options(kVerb)
           .flag("--json", json)
           .value("--vcd", vcd, "--vcd needs a FILE")
           .operands(files, 1, [](const std::string&) { return "takes one FILE"; })
           .parse(args, problem))
    return scanline::usage_error(kVerb.name, problem);
  if (files.empty())
    return scanline::usage_error(kVerb.name, "missing FILE (usage: scanline " + scanline::cli::usage(kVerb) + ")");
  const std::string& file = files[0];
  if (!scanline::cli::outputs_apart({{"FILE", file}}, {{"--vcd", vcd}}, problem) ||
      (!vcd.empty() && !scanline::OutputFile::check(vcd, problem)))
    return scanline::usage_error(kVerb.name, problem);
  if (!scanline::cli::read_input(file, text, problem, scanline::cli::kMaxKeyScriptBytes))
    return scanline::usage_error(kVerb.name, problem);
  std::vector<scanline::KeyAction> actions;
  scanline::ScriptError error;
  if (!scanline::parse_key_script(text, actions, error)) {
    return scanline::usage_error(kVerb.name, file + ":" + std::to_string(error.line) + ": " + error.message);
  }

  // Each wait is capped by the grammar; so is their sum, which the keyboard
  // is run through (an hour takes about a second here).
  if (const uint64_t waits = scanline::total_wait_us(actions); waits > scanline::kMaxScriptWaitUs)
    return scanline::usage_error(kVerb.name, file + ": its waits add up to " + std::to_string(waits / 1'000'000) +
                                                 " s, more than the hour a script may wait");

  hw_host::reset();
  MicroTimer0 = 0;
  MicroTimer1 = 0;
  FIFO_Clear(TxBuf);
  hw_host::Ps2Bench bench;
  bench.kbd.set_trace(!vcd.empty());
  PS2_Init();
  for (const auto& a : actions) bench.kbd.perform(a);
  // Generous: every key event well beyond its own time, plus a keyboard reset.
  uint64_t limit_us = 2'000'000 + actions.size() * 4 * scanline::Ps2Timing::kKeyGapUs;
  for (const auto& a : actions) limit_us += a.wait_us;
  const bool finished = bench.run_until_quiet(true, limit_us);
  if (!finished || bench.kbd.awaiting_argument()) {
    std::fprintf(stderr, "scanline keys: the keyboard %s; not every key was typed\n",
                 bench.kbd.awaiting_argument() ? "still waits for a command's argument" : "did not fall quiet");
  }

  if (!vcd.empty() && !scanline::write_file(vcd, bench.kbd.vcd(), problem))
    return scanline::usage_error(kVerb.name, problem);

  const std::vector<uint8_t>& to_keyboard = bench.kbd.received();
  if (json) {
    std::printf("{\"host\": %s, \"keyboard\": %s, \"modifiers\": %u, \"state\": \"%s\"}\n",
                json_bytes(bench.serial).c_str(), json_bytes(to_keyboard).c_str(), static_cast<unsigned>(Modifiers),
                hw_host::keyboard_state_name());
  } else {
    std::printf("typed %zu key actions from %s in %.3f s of keyboard time\n", actions.size(), file.c_str(),
                static_cast<double>(bench.kbd.now_us()) / 1e6);
    print_hex("to the host", bench.serial, true);
    print_hex("to the keyboard", to_keyboard, false);
    const std::string names = hw_host::modifier_names(Modifiers);
    std::printf("modifiers: 0x%04X%s%s\n", static_cast<unsigned>(Modifiers), names.empty() ? "" : " ", names.c_str());
    std::printf("state: %s\n", hw_host::keyboard_state_name());
  }
  return finished ? 0 : 1;
}

const scanline::Registration reg{{&kVerb, &run}};

}  // namespace
