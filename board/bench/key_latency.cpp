#include "board/bench/key_latency.hpp"

namespace board::bench {

namespace {

// A frame is reported when the keyboard lets the clock go, half a bit after
// its last falling edge; a start bit this old has every frame before it.
constexpr Time kReported = kMillisecond;

}  // namespace

KeyLatency::KeyLatency(Rig& rig) : rig_(rig) {
  clock_listener_ = rig.chip().pin(pin_of(PinRole::Ps2Clock)).on_change([this](Time at, Level l) {
    if (l == Level::Low) last_fall_ = at;
  });
  // A falling edge on an idle line is a start bit; within a frame the data
  // bits fall too, up to the stop bit, 9 bit times after the start.
  tx_listener_ = rig.chip().pin(pin_of(PinRole::SerialTx)).on_change([this](Time at, Level l) {
    if (l != Level::Low || at < tx_frame_end_) return;
    m_.starts.push_back(at);
    tx_frame_end_ = at + 9 * kSecond / rig_.serial().baud() + 1;
    settle(m_, at > kReported ? at - kReported : 0);
  });
  frame_listener_ = rig.keyboard().on_transfer([this](const scanline::Ps2KeyboardModel::Transfer& t) {
    if (!t.to_host) return;
    settle(m_, t.at > kReported ? t.at - kReported : 0);
    m_.frames.push_back({last_fall_, frames_seen_++});
    // Of the frames that ended by the earliest start bit still to match (or
    // by now), only the latest can be taken.
    const Time earliest = m_.starts.empty() ? t.at : m_.starts.front();
    while (m_.frames.size() > 1 && m_.frames[1].end <= earliest) m_.frames.pop_front();
  });
}

KeyLatency::~KeyLatency() {
  rig_.chip().pin(pin_of(PinRole::Ps2Clock)).remove_listener(clock_listener_);
  rig_.chip().pin(pin_of(PinRole::SerialTx)).remove_listener(tx_listener_);
  rig_.keyboard().remove_transfer_listener(frame_listener_);
}

void KeyLatency::settle(Matching& m, Time before) const {
  const Time byte_time = 10 * kSecond / rig_.serial().baud();
  while (!m.starts.empty() && m.starts.front() < before) {
    const Time start = m.starts.front();
    m.starts.pop_front();
    while (m.frames.size() > 1 && m.frames[1].end <= start) m.frames.pop_front();
    if (!m.frames.empty() && m.frames.front().end <= start) {
      const Frame& f = m.frames.front();
      if (f.id != m.answered && f.end >= m.busy_until) {
        m.answered = f.id;
        const Time sample = start - f.end;
        m.samples.add(sample);
        m.total += sample;
        m.worst = std::max(m.worst, sample);
      }
    }
    m.busy_until = start + byte_time;
  }
}

std::vector<Time> KeyLatency::samples() const {
  Matching m = m_;
  settle(m, kNever);
  return m.samples.events();
}

KeyLatency::Stats KeyLatency::stats() const {
  Matching m = m_;
  settle(m, kNever);
  Stats st;
  st.count = m.samples.count();
  st.worst = m.worst;
  if (st.count) st.mean = m.total / st.count;
  return st;
}

}  // namespace board::bench
