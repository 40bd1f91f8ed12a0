// The virtual board for a web page: the terminal's firmware image, embedded
// at build time, on the bench as `scanline run` wires it (the monitor, the
// keyboard and the serial host on its pins), behind the C interface the
// page's worker calls (web/page/worker.js). One board a module; numbers that
// may pass 2^31 (cycles, bytes over a long run) are doubles, which JavaScript
// holds exactly up to 2^53.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "board/bench/rig.hpp"
#include "board/bench/screen_readout.hpp"
#include "common/host_keys.hpp"
#include "common/key_script.hpp"
#include "common/screen_state.hpp"
#include "web/embedded.hpp"

namespace {

struct WebBoard {
  std::unique_ptr<board::bench::Rig> rig;
  board::Time target = 0;  // the end of the spans asked for so far: spans add up without drift
  std::string error;       // the last failure, for scanline_error()
  std::string screen;      // the last scanline_screen_json()
  // Every byte the terminal sent, for the page to take as it goes (the
  // serial host's own record keeps only the first ones): the terminal
  // sends only what is typed on it.
  std::vector<std::uint8_t> received;
};

WebBoard& the_board() {
  static WebBoard b;
  return b;
}

// `f` on the board, or `otherwise` when there is none or it throws (the
// message kept for scanline_error()): nothing thrown crosses into JavaScript.
template <typename F, typename R>
R with_rig(F f, R otherwise) {
  WebBoard& b = the_board();
  if (!b.rig) {
    b.error = "the board is not started";
    return otherwise;
  }
  try {
    return f(*b.rig);
  } catch (const std::exception& e) {
    b.error = e.what();
    return otherwise;
  }
}

const board::MonitorFrame* last_frame(const board::bench::Rig& rig) {
  const board::MonitorFrame& f = rig.monitor().last_frame();
  return f.number ? &f : nullptr;
}

}  // namespace

extern "C" {

// Power-on with the embedded image, as often as asked (a reset): 0, or -1
// with the reason in scanline_error().
int scanline_start() {
  WebBoard& b = the_board();
  b.rig.reset();
  b.target = 0;
  try {
    const board::Image image = board::load_elf(scanline::web::firmware_image(), "firmware.elf");
    board::bench::RigOptions options;
    options.profile = false;  // the page shows no profile, and the board runs faster without
    b.rig = std::make_unique<board::bench::Rig>(image, options);
    b.received.clear();
    b.rig->serial().on_received([&b](std::uint8_t byte, board::Time) { b.received.push_back(byte); });
    return 0;
  } catch (const std::exception& e) {
    b.error = e.what();
    return -1;
  }
}

const char* scanline_error() { return the_board().error.c_str(); }

// Runs `microseconds` more of board time: 0 when it ran them all, -1 when the
// board stopped (a firmware that cannot go on), with why in scanline_error().
int scanline_run(double microseconds) {
  return with_rig(
      [&](board::bench::Rig& rig) {
        WebBoard& b = the_board();
        b.target += static_cast<board::Time>(microseconds * static_cast<double>(board::kMicrosecond));
        const board::RunResult r = rig.run_until(b.target);
        if (r.ok()) return 0;
        b.error = std::string(board::stop_reason_name(r.reason)) + ": " + r.message;
        return -1;
      },
      -1);
}

// The monitor: 0 no signal, 1 locked to the lines, 2 locked to the frames.
int scanline_lock() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<int>(rig.monitor().lock()); }, 0);
}

// Frames the monitor has completed since power-on.
double scanline_frames() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<double>(rig.monitor().frames()); }, 0.0);
}

// The last complete frame: 480 rows of 80 bytes, one bit a dot, bit 7 of a
// row's first byte leftmost; null before the first.
const std::uint8_t* scanline_frame() {
  return with_rig(
      [](board::bench::Rig& rig) {
        const board::MonitorFrame* f = last_frame(rig);
        return f ? f->picture.rows[0].data() : static_cast<const std::uint8_t*>(nullptr);
      },
      static_cast<const std::uint8_t*>(nullptr));
}

// Lit dots of the last complete frame.
int scanline_frame_lit() {
  return with_rig(
      [](board::bench::Rig& rig) {
        const board::MonitorFrame* f = last_frame(rig);
        int lit = 0;
        if (f)
          for (const auto& row : f->picture.rows)
            for (std::uint8_t b : row) lit += __builtin_popcount(b);
        return lit;
      },
      0);
}

// A key pressed (`down`) or released, by the name key scripts give it: 1, or
// 0 for a name the keyboard has no key of.
int scanline_key(const char* name, int down) {
  return with_rig(
      [&](board::bench::Rig& rig) {
        const scanline::KeyInfo* key = scanline::find_key(name);
        if (!key) return 0;
        using Kind = scanline::KeyAction::Kind;
        rig.keyboard().perform({down ? Kind::Press : Kind::Release, key});
        return 1;
      },
      0);
}

// The name of the keyboard's key in the place of a browser's key code
// (KeyboardEvent.code), by the table the window uses too; null for none.
const char* scanline_key_for_code(const char* code) {
  const scanline::KeyInfo* key = scanline::key_for_code(code);
  return key ? key->name : nullptr;
}

// Queues a key script (common/key_script.hpp): 1, or 0 with the error in
// scanline_error().
int scanline_type(const char* script) {
  return with_rig(
      [&](board::bench::Rig& rig) {
        scanline::ScriptError e;
        if (rig.keyboard().type(script, &e)) return 1;
        the_board().error = "line " + std::to_string(e.line) + ": " + e.message;
        return 0;
      },
      0);
}

// Bytes into the serial line, after those queued before.
void scanline_send(const std::uint8_t* bytes, int size) {
  with_rig(
      [&](board::bench::Rig& rig) {
        rig.serial().send(std::span(bytes, static_cast<std::size_t>(size)));
        return 0;
      },
      0);
}

// Every byte the terminal has sent since power-on, and how many.
const std::uint8_t* scanline_received() {
  return with_rig([](board::bench::Rig&) { return the_board().received.data(); },
                  static_cast<const std::uint8_t*>(nullptr));
}
double scanline_received_count() {
  return with_rig([](board::bench::Rig&) { return static_cast<double>(the_board().received.size()); }, 0.0);
}

// The keyboard's LEDs as the terminal last set them: bit 0 Scroll Lock, 1 Num
// Lock, 2 Caps Lock.
int scanline_leds() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<int>(rig.keyboard().leds()); }, 0);
}

// Something is still on its way to or from the terminal (Rig::busy).
int scanline_busy() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<int>(rig.busy()); }, 0);
}

// The run's figures: core clock cycles and seconds of board time since
// power-on, bytes sent to the terminal and those it lost.
double scanline_cycles() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<double>(rig.board().cycle()); }, 0.0);
}
double scanline_seconds() {
  return with_rig([](board::bench::Rig& rig) { return board::to_seconds(rig.board().now()); }, 0.0);
}
double scanline_sent() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<double>(rig.serial().sent()); }, 0.0);
}
double scanline_lost() {
  return with_rig([](board::bench::Rig& rig) { return static_cast<double>(rig.rx_lost()); }, 0.0);
}

// The screen as the firmware keeps it in RAM, as `scanline screen --json`
// prints it; null with the reason in scanline_error().
const char* scanline_screen_json() {
  return with_rig(
      [](board::bench::Rig& rig) {
        WebBoard& b = the_board();
        scanline::ScreenState s;
        if (!board::bench::read_screen(rig, s, b.error)) return static_cast<const char*>(nullptr);
        b.screen = scanline::screen_json(s);
        return b.screen.c_str();
      },
      static_cast<const char*>(nullptr));
}

// The demo the page sends (examples/demo.ans).
const std::uint8_t* scanline_demo() { return scanline::web::demo_stream().data(); }
int scanline_demo_size() { return static_cast<int>(scanline::web::demo_stream().size()); }

}  // extern "C"
