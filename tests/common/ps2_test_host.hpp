// A PS/2 host as a test plays it: its own side of the two lines, moved a
// microsecond at a time, whatever carries the lines to the keyboard.
#pragma once

#include <cstdint>
#include <functional>

class Ps2TestHost {
 public:
  virtual ~Ps2TestHost() = default;

  // The host's side of each line: released (true) or pulled low.
  virtual void pins(bool clock, bool data) = 0;
  virtual void advance(uint32_t us) = 0;
  virtual bool clock() const = 0;  // the wired levels
  virtual bool data() const = 0;

  bool wait_for(const std::function<bool()>& done, uint32_t limit_us = 20'000) {
    for (uint32_t t = 0; t < limit_us; ++t) {
      if (done()) return true;
      advance(1);
    }
    return done();
  }

  // Sends one byte as a PS/2 host does; true when the keyboard acknowledged.
  bool host_send(uint8_t byte, bool bad_parity = false) {
    const unsigned parity = (__builtin_popcount(byte) & 1) ? 0 : 1;
    const uint16_t bits = static_cast<uint16_t>(byte | ((parity ^ (bad_parity ? 1 : 0)) << 8) | (1u << 9));
    pins(false, true);  // inhibit for more than 100 us
    advance(110);
    pins(false, false);  // start bit
    advance(5);
    pins(true, false);              // release the clock: request to send
    for (int i = 0; i < 10; ++i) {  // data 0-7, parity, stop, each set while the clock is low
      if (!wait_for([&] { return !clock(); })) return false;
      pins(true, (bits >> i) & 1);
      if (!wait_for([&] { return clock(); })) return false;
    }
    if (!wait_for([&] { return !clock(); })) return false;
    const bool ack = !data();
    wait_for([&] { return clock() && data(); });
    return ack;
  }
};
