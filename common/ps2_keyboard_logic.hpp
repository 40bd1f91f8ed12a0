// What a US PS/2 keyboard (scan code set 2) sends and answers, apart from the
// wire: the bytes of a key event, as they depend on the keys held and on Num
// Lock, and the answers to the host's commands, with the LED state they set.
// Ps2KeyboardModel clocks these bytes over the lines.
#pragma once

#include <cstdint>
#include <vector>

#include "key_script.hpp"

namespace sim {

class KeyboardLogic {
 public:
  // The bytes a press (`make`) or release of `key` sends now, fake shifts
  // around grey keys included; keeps track of the keys held.
  std::vector<uint8_t> key_event(const KeyInfo& key, bool make);

  struct Reply {
    std::vector<uint8_t> answers;  // to send, in order
    bool reset = false;            // drop any answers still queued first; the self-test follows
  };
  // A frame the host clocked in, as sampled: data bits 0-7, parity bit 8,
  // stop bit 9. A bad parity or stop bit asks for the frame again (0xFE).
  Reply command(uint16_t bits);

  // The keyboard has sent `byte` (what a resend request repeats).
  void sent(uint8_t byte) { last_sent_ = byte; }
  // Power-on or reset: LEDs off.
  void reset_leds() { leds_ = 0; }

  uint8_t leds() const { return leds_; }  // the last LED command's argument
  // Waiting for the argument of a command (0xED, 0xF3).
  bool awaiting_argument() const { return awaiting_arg_ != 0; }

 private:
  bool held(uint8_t code, KeyKind kind) const;

  uint8_t leds_ = 0;
  uint8_t awaiting_arg_ = 0;
  uint8_t last_sent_ = 0xAA;
  std::vector<const KeyInfo*> held_;
};

}  // namespace sim
