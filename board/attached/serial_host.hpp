// The host on the other end of the terminal's serial line: 8 data bits, no
// parity, one stop bit, at the speed it is given, or the frame format it is
// set to (a serial port's settings: speed, data bits, parity, stop bits),
// which may change between two frames as a host program sets its port up.
//
// It drives the terminal's receive line with real bit timing, from a queue
// of bytes or from a live source, and decodes the terminal's transmit line
// the way a UART does: a falling edge on an idle line starts a
// frame, and each bit is sampled in its middle. Bit edges are computed from
// the frame start, so a long stream does not drift (115200 baud is not a whole
// number of picoseconds a bit).
//
// Pacing: with a room callback set, a byte is only started when the
// terminal's receive buffer has room for it and for the byte before it, which
// may still sit in the USART waiting for its interrupt. Without one, bytes go
// out back to back at the full line rate.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "board/scheduler.hpp"
#include "board/time.hpp"
#include "common/bounded_record.hpp"

namespace board {

struct SerialFormat {
  enum class Parity : std::uint8_t { None, Even, Odd };
  std::uint32_t baud = 115200;
  unsigned data_bits = 8;  // 5 to 8
  Parity parity = Parity::None;
  unsigned stop_bits = 1;  // 1 or 2
  bool operator==(const SerialFormat&) const = default;
  unsigned frame_bits() const { return 1 + data_bits + (parity != Parity::None) + stop_bits; }
};

class SerialHost {
 public:
  // Reads the next byte of a live stream: the byte (0-255), kNotYet when none
  // is there yet (asked again a bit time later), kEnd when the stream ended.
  using Source = std::function<int()>;
  static constexpr int kNotYet = -1, kEnd = -2;

  // `drive` sets the level of the line the host transmits on.
  SerialHost(Scheduler& scheduler, std::uint32_t baud, std::function<void(bool level)> drive);
  SerialHost(const SerialHost&) = delete;
  SerialHost& operator=(const SerialHost&) = delete;

  std::uint32_t baud() const { return format_.baud; }
  const SerialFormat& format() const { return format_; }
  // From the next frame on, in either direction.
  void set_format(const SerialFormat& f) { format_ = f; }
  // Start of bit `i` of a frame that starts at `start`.
  Time bit_time(Time start, unsigned i) const;

  // Puts the transmit line in its idle (high) level; sending starts at `at`.
  void start(Time at);
  void send(std::span<const std::uint8_t> bytes);
  void send(std::string_view text) { send(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())); }
  // Reads from `source` once the queue is empty.
  void set_source(Source source) { source_ = std::move(source); }
  // Bytes the terminal can still take; null sends at the full line rate.
  void set_room(std::function<int()> room) { room_ = std::move(room); }
  // Called at the end of each byte's stop bit.
  void on_sent(std::function<void(std::uint8_t, Time)> f) { on_sent_ = std::move(f); }
  // Called with each byte decoded from the terminal.
  void on_received(std::function<void(std::uint8_t, Time)> f) { on_received_ = std::move(f); }

  // The terminal's transmit line changed.
  void line_changed(bool level, Time at);

  // Nothing queued, nothing on the wire, the source (if any) ended.
  bool done_sending() const;
  std::uint64_t sent() const { return sent_; }
  std::uint64_t queued() const { return queue_.size() - next_; }
  // Time the pacing held a byte back.
  Time paced() const { return paced_; }
  // What the terminal sent, bounded (bounded_record.hpp): the first
  // kKeptReceived bytes, and the count of all. on_received() sees them all.
  static constexpr std::size_t kKeptReceived = 65536;
  const std::vector<std::uint8_t>& received() const { return received_.events(); }
  std::uint64_t received_count() const { return received_.count(); }
  // A frame from the terminal is being received.
  bool receiving() const { return rx_busy_; }
  std::uint64_t framing_errors() const { return framing_errors_; }
  std::uint64_t parity_errors() const { return parity_errors_; }

 private:
  void tx_step();
  void rx_sample();
  bool next_byte(std::uint8_t& b);

  Scheduler& sched_;
  SerialFormat format_;
  SerialFormat tx_format_, rx_format_;  // of the frame going out, coming in
  std::function<void(bool)> drive_;

  // Transmit
  Event tx_event_;
  std::vector<std::uint8_t> queue_;
  std::size_t next_ = 0;
  Source source_;
  bool source_ended_ = false;
  std::function<int()> room_;
  std::function<void(std::uint8_t, Time)> on_sent_;
  bool started_ = false;
  bool tx_busy_ = false;
  Time tx_frame_ = 0;
  unsigned tx_bit_ = 0;
  std::uint16_t tx_bits_ = 0;
  Time waiting_since_ = 0;
  bool waiting_ = false;
  Time paced_ = 0;
  std::uint64_t sent_ = 0;

  // Receive
  Event rx_event_;
  bool rx_level_ = true;
  bool rx_busy_ = false;
  Time rx_frame_ = 0;
  unsigned rx_bit_ = 0;
  std::uint16_t rx_bits_ = 0;
  scanline::BoundedRecord<std::uint8_t> received_{kKeptReceived};
  std::uint64_t framing_errors_ = 0, parity_errors_ = 0;
  std::function<void(std::uint8_t, Time)> on_received_;
};

}  // namespace board
