// The serial host's framing: bit timing at each strapped speed, decoding, a
// framing error, pacing by the receiver's room and a live source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/attached/serial_host.hpp"

using namespace board;

namespace {

// A transmitter and a receiver on one wire; the wire's edges are kept.
struct Wire {
  Scheduler sched;
  std::vector<std::pair<Time, bool>> edges;
  SerialHost rx;
  SerialHost tx;

  explicit Wire(std::uint32_t tx_baud, std::uint32_t rx_baud = 0)
      : rx(sched, rx_baud ? rx_baud : tx_baud, [](bool) {}), tx(sched, tx_baud, [this](bool level) {
          if (!edges.empty() && edges.back().second == level) return;
          edges.emplace_back(sched.now(), level);
          rx.line_changed(level, sched.now());
        }) {}
  std::string got() const { return {rx.received().begin(), rx.received().end()}; }
};

const std::string kText("Hi\x00\xff\x55 there", 11);

}  // namespace

class SerialHostAtEachSpeed : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(SerialHostAtEachSpeed, FramesDecodeAndLastTenBitTimesEach) {
  const std::uint32_t baud = GetParam();
  Wire w(baud);
  w.tx.start(0);
  w.tx.send(kText);
  w.sched.run_until(kSecond);
  EXPECT_EQ(w.got(), kText);
  EXPECT_EQ(w.tx.sent(), kText.size());
  EXPECT_TRUE(w.tx.done_sending());
  EXPECT_EQ(w.rx.framing_errors(), 0u);
  // The last stop bit ends exactly 10 bit times a byte after the first start
  // bit: the bit clock does not drift.
  Time last_sent = 0;
  w.tx.on_sent([&](std::uint8_t, Time at) { last_sent = at; });
  w.tx.send(std::string_view("x"));
  const Time start = w.sched.now();
  w.sched.run_until(2 * kSecond);
  EXPECT_EQ(last_sent, w.tx.bit_time(start, 10));
}

INSTANTIATE_TEST_SUITE_P(Strapped, SerialHostAtEachSpeed, ::testing::Values(9600u, 19200u, 115200u),
                         [](const auto& info) { return std::to_string(info.param) + "_baud"; });

TEST(SerialHost, BitEdgesOfOneByte) {
  Wire w(9600);
  w.tx.start(0);
  w.tx.send(std::string_view("\x55"));  // 0 1010 1010 1 on the wire: an edge every bit
  w.sched.run_until(kSecond);
  ASSERT_EQ(w.edges.size(), 11u);  // idle high, then ten bits that alternate
  EXPECT_EQ(w.edges[1], std::make_pair(Time{0}, false));
  for (unsigned i = 1; i < 10; ++i) {
    EXPECT_EQ(w.edges[i + 1].first, (i * kSecond + 4800) / 9600) << i;
    EXPECT_EQ(w.edges[i + 1].second, i % 2 == 1);
  }
}

TEST(SerialHost, DecodesTheTerminalsSlightlyFastClock) {
  Wire w(115207, 115200);  // the terminal's divisor 434 at 50 MHz
  w.tx.start(0);
  const std::string many(500, 'U');
  w.tx.send(many);
  w.sched.run_until(kSecond);
  EXPECT_EQ(w.got(), many);
}

TEST(SerialHost, CountsAFramingErrorForALowStopBit) {
  Scheduler sched;
  SerialHost rx(sched, 9600, [](bool) {});
  const auto bit = [&](unsigned i) { return rx.bit_time(1000, i); };
  std::vector<std::pair<Time, bool>> wire = {{bit(0), false}, {bit(1), true}, {bit(2), false}};  // 0x01, stop 0
  for (auto [t, level] : wire) {
    sched.run_until(t);
    rx.line_changed(level, t);
  }
  sched.run_until(bit(12));
  rx.line_changed(true, bit(12));
  sched.run_until(bit(20));
  ASSERT_EQ(rx.received().size(), 1u);
  EXPECT_EQ(rx.received()[0], 0x01);
  EXPECT_EQ(rx.framing_errors(), 1u);
}

TEST(SerialHost, PacingHoldsBytesUntilTheReceiverHasRoom) {
  Wire w(115200);
  int room = 1;
  w.tx.set_room([&] { return room; });
  w.tx.start(0);
  w.tx.send(std::string_view("ab"));
  w.sched.run_until(10 * kMillisecond);
  EXPECT_EQ(w.tx.sent(), 0u);
  room = 2;
  w.sched.run_until(20 * kMillisecond);
  EXPECT_EQ(w.got(), "ab");
  EXPECT_GE(w.tx.paced(), 10 * kMillisecond);
}

TEST(SerialHost, LiveSourceIsAskedAgainUntilItEnds) {
  Wire w(19200);
  std::vector<int> stream = {SerialHost::kNotYet, 'o', SerialHost::kNotYet, 'k', SerialHost::kEnd};
  std::size_t i = 0;
  w.tx.set_source([&] { return i < stream.size() ? stream[i++] : SerialHost::kEnd; });
  w.tx.start(0);
  w.sched.run_until(kSecond);
  EXPECT_EQ(w.got(), "ok");
  EXPECT_TRUE(w.tx.done_sending());
}

// A host set to a serial port's other formats: what both ends agree on
// arrives intact; a parity or a speed the other end does not share shows as
// parity and framing errors, as on a real line.
TEST(SerialHost, FrameFormatsAgreedArriveAndOthersShowAsErrors) {
  using P = SerialFormat::Parity;
  const struct {
    SerialFormat tx, rx;
    bool intact;
    bool parity_errors, framing_errors;
  } cases[] = {
      {{57600, 8, P::Even, 1}, {57600, 8, P::Even, 1}, true, false, false},
      {{19200, 8, P::Odd, 2}, {19200, 8, P::Odd, 2}, true, false, false},
      {{9600, 7, P::None, 1}, {9600, 7, P::None, 1}, true, false, false},
      {{57600, 8, P::Even, 1}, {57600, 8, P::Odd, 1}, true, true, false},    // the data arrives, the parity is wrong
      {{9600, 8, P::None, 1}, {115200, 8, P::None, 1}, false, false, true},  // a receiver too fast for the line
  };
  for (const auto& c : cases) {
    Wire w(c.tx.baud, c.rx.baud);
    w.tx.set_format(c.tx);
    w.rx.set_format(c.rx);
    w.tx.start(0);
    const std::string text = c.tx.data_bits == 7 ? std::string("Hi there") : kText;
    w.tx.send(text);
    w.sched.run_until(kSecond);
    SCOPED_TRACE(std::to_string(c.tx.baud) + " to " + std::to_string(c.rx.baud));
    EXPECT_EQ(w.got() == text, c.intact) << w.got();
    EXPECT_EQ(w.rx.parity_errors() > 0, c.parity_errors);
    EXPECT_EQ(w.rx.framing_errors() > 0, c.framing_errors);
  }
}

// What the terminal sends is a bounded record: the first bytes, and the count
// of all; the listener sees every one.
TEST(SerialHost, TheBytesReceivedAreABoundedRecord) {
  Wire w(115200);
  std::uint64_t heard = 0;
  w.rx.on_received([&](std::uint8_t, Time) { ++heard; });
  w.tx.start(0);
  const std::size_t n = SerialHost::kKeptReceived + 1000;
  w.tx.send(std::string(n, 'x'));
  w.sched.run_until(static_cast<Time>(n + 10) * 10 * kSecond / 115200);
  EXPECT_EQ(w.rx.received_count(), n);
  EXPECT_EQ(heard, n);
  EXPECT_EQ(w.rx.received().size(), SerialHost::kKeptReceived);
}
