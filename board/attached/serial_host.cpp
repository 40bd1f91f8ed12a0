#include "board/attached/serial_host.hpp"

#include <bit>

namespace board {

namespace {
// Room the terminal needs before a byte may start: the byte itself and the
// one before it, which may not have left the USART yet.
constexpr int kRoomNeeded = 2;

// The parity bit of a frame that carries `data` (its data bits alone): even
// parity makes the ones of both even, odd parity odd.
unsigned parity_bit(const SerialFormat& f, unsigned data) {
  return static_cast<unsigned>(std::popcount(data) & 1) ^ (f.parity == SerialFormat::Parity::Odd);
}
}  // namespace

SerialHost::SerialHost(Scheduler& scheduler, std::uint32_t baud, std::function<void(bool)> drive)
    : sched_(scheduler),
      format_{.baud = baud},
      drive_(std::move(drive)),
      tx_event_([this] { tx_step(); }),
      rx_event_([this] { rx_sample(); }) {}

Time SerialHost::bit_time(Time start, unsigned i) const {
  const std::uint32_t baud = tx_busy_ ? tx_format_.baud : format_.baud;
  return start + (i * kSecond + baud / 2) / baud;
}

void SerialHost::start(Time at) {
  started_ = true;
  drive_(true);
  sched_.schedule(tx_event_, at);
}

void SerialHost::send(std::span<const std::uint8_t> bytes) {
  queue_.insert(queue_.end(), bytes.begin(), bytes.end());
  if (started_ && !tx_busy_ && !tx_event_.scheduled()) sched_.schedule(tx_event_, sched_.now());
}

bool SerialHost::done_sending() const { return !tx_busy_ && next_ == queue_.size() && (!source_ || source_ended_); }

bool SerialHost::next_byte(std::uint8_t& b) {
  if (next_ < queue_.size()) {
    b = queue_[next_++];
    if (next_ == queue_.size()) {
      queue_.clear();
      next_ = 0;
    }
    return true;
  }
  if (!source_ || source_ended_) return false;
  const int v = source_();
  if (v == kEnd) source_ended_ = true;
  if (v < 0) return false;
  b = static_cast<std::uint8_t>(v);
  return true;
}

void SerialHost::tx_step() {
  const Time now = sched_.now();
  if (tx_busy_) {
    if (++tx_bit_ < tx_format_.frame_bits()) {
      drive_((tx_bits_ >> tx_bit_) & 1);
      sched_.schedule(tx_event_, bit_time(tx_frame_, tx_bit_ + 1));
      return;
    }
    // The stop bit is over: the line is free for the next start bit.
    tx_busy_ = false;
    ++sent_;
    if (on_sent_) on_sent_(static_cast<std::uint8_t>((tx_bits_ >> 1) & ((1u << tx_format_.data_bits) - 1)), now);
  }

  if (room_ && (next_ < queue_.size() || (source_ && !source_ended_)) && room_() < kRoomNeeded) {
    if (!waiting_) waiting_since_ = now;
    waiting_ = true;
    sched_.schedule(tx_event_, bit_time(now, 1));
    return;
  }
  std::uint8_t b;
  if (!next_byte(b)) {
    if (source_ && !source_ended_) sched_.schedule(tx_event_, bit_time(now, 1));  // a live stream: ask again
    return;
  }
  if (waiting_) paced_ += now - waiting_since_;
  waiting_ = false;
  tx_format_ = format_;
  tx_busy_ = true;
  tx_frame_ = now;
  tx_bit_ = 0;
  // Start 0, data LSB first, the parity bit, the stop bits 1.
  const SerialFormat& f = tx_format_;
  const unsigned data = b & ((1u << f.data_bits) - 1);
  std::uint32_t bits = data << 1;
  unsigned next = 1 + f.data_bits;
  if (f.parity != SerialFormat::Parity::None) bits |= parity_bit(f, data) << next++;
  for (unsigned i = 0; i < f.stop_bits; ++i) bits |= 1u << next++;
  tx_bits_ = static_cast<std::uint16_t>(bits);
  drive_(false);
  sched_.schedule(tx_event_, bit_time(tx_frame_, 1));
}

void SerialHost::line_changed(bool level, Time at) {
  const bool fell = rx_level_ && !level;
  rx_level_ = level;
  if (!fell || rx_busy_) return;
  rx_format_ = format_;
  rx_busy_ = true;
  rx_frame_ = at;
  rx_bit_ = 0;
  rx_bits_ = 0;
  sched_.schedule(rx_event_, rx_frame_ + kSecond / (2 * rx_format_.baud));
}

void SerialHost::rx_sample() {
  if (rx_bit_ == 0 && rx_level_) {  // a glitch, not a start bit
    rx_busy_ = false;
    return;
  }
  const SerialFormat& f = rx_format_;
  const bool parity = f.parity != SerialFormat::Parity::None;
  // Data and parity bits, LSB first, from bit 1 on.
  if (rx_bit_ >= 1 && rx_bit_ <= f.data_bits + parity && rx_level_)
    rx_bits_ = static_cast<std::uint16_t>(rx_bits_ | 1u << (rx_bit_ - 1));
  if (rx_bit_ == f.data_bits + parity + 1) {  // the (first) stop bit: the frame is over
    if (!rx_level_) ++framing_errors_;
    const unsigned data = rx_bits_ & ((1u << f.data_bits) - 1);
    if (parity && ((rx_bits_ >> f.data_bits) & 1) != parity_bit(f, data)) ++parity_errors_;
    rx_busy_ = false;
    const auto b = static_cast<std::uint8_t>(data);
    received_.add(b);
    if (on_received_) on_received_(b, sched_.now());
    return;
  }
  ++rx_bit_;
  // The middle of the next bit, from the frame start.
  sched_.schedule(rx_event_, rx_frame_ + ((2 * rx_bit_ + 1) * kSecond + f.baud) / (2 * f.baud));
}

}  // namespace board
