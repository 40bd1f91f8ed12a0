#include "common/ps2_keyboard_model.hpp"

#include <algorithm>

namespace scanline {

namespace {
constexpr Ps2Time us(uint64_t n) { return n * kPs2Microsecond; }
using T = Ps2Timing;
}  // namespace

void Ps2KeyboardModel::power_on(Ps2Time at, bool self_test) {
  if (self_test) {
    self_test_ = true;
    self_test_end_ = at + us(T::kSelfTestUs);
    logic_.reset();
  }
  if (phase_ == Phase::Off) {
    phase_ = Phase::Idle;
    drive(false, false);
    schedule(at);
  } else if (phase_ == Phase::Idle) {
    wake_by(at);
  }
}

// ---------------------------------------------------------------------------
// What the keyboard is asked to do

void Ps2KeyboardModel::perform(const KeyAction& action) {
  if (action.kind == KeyAction::Kind::Wait) {
    wait(action.wait_us);
    return;
  }
  Item it{Item::Kind::Key};
  if (action.kind == KeyAction::Kind::Raw) {
    it.byte = action.byte;
  } else {
    it.key = action.key;
    it.make = action.kind == KeyAction::Kind::Press;
  }
  queue(it);
}

bool Ps2KeyboardModel::type(std::string_view script, ScriptError* error) {
  std::vector<KeyAction> actions;
  ScriptError e;
  if (!parse_key_script(script, actions, e)) {
    if (error) *error = e;
    return false;
  }
  for (const auto& a : actions) perform(a);
  return true;
}

void Ps2KeyboardModel::send(uint8_t byte, const FrameFault& fault) {
  Item it{Item::Kind::Frame};
  it.byte = byte;
  it.fault = fault;
  queue(it);
}

void Ps2KeyboardModel::hold_clock(uint32_t n) { queue({Item::Kind::Hold, 0, {}, us(n)}); }
void Ps2KeyboardModel::wait(uint32_t n) { queue({Item::Kind::Wait, 0, {}, us(n)}); }

void Ps2KeyboardModel::queue(const Item& it) {
  script_.push_back(it);
  if (phase_ == Phase::Idle) wake_by(wire_.now());
}

std::size_t Ps2KeyboardModel::actions_left() const {
  std::size_t n = 0;
  for (const Item& it : script_) n += it.kind == Item::Kind::Key || it.kind == Item::Kind::Wait;
  return n;
}

bool Ps2KeyboardModel::idle() const {
  return (phase_ == Phase::Idle || phase_ == Phase::Off) && answers_.empty() && repeats_.empty() && !self_test_ &&
         !request_ &&
         (logic_.awaiting_argument() || (script_.empty() && wire_.now() >= wait_until_ && !logic_.repeating()));
}

// ---------------------------------------------------------------------------
// The lines and the time

void Ps2KeyboardModel::clock_changed(bool level) {
  const bool rose = level && !clock_level_;
  clock_level_ = level;
  if (!rose || phase_ != Phase::Idle) return;
  // The host let go of the clock: a request to send if it holds data low.
  if (!wire_.data_level() && !dat_low_) {
    request_ = true;
    wake_by(wire_.now() + us(T::kRequestUs));
  } else {
    wake_by(wire_.now());
  }
}

void Ps2KeyboardModel::wake() {
  wake_ = kPs2Never;
  act();
}

void Ps2KeyboardModel::schedule(Ps2Time at) {
  wake_ = at;
  wire_.wake_at(at);
}

void Ps2KeyboardModel::wake_by(Ps2Time at) {
  if (at < wake_) schedule(at);
}

void Ps2KeyboardModel::then(Phase next, Ps2Time after) {
  phase_ = next;
  schedule(wire_.now() + after);
}

void Ps2KeyboardModel::drive(bool clock_low, bool data_low) {
  if (clock_low == clk_low_ && data_low == dat_low_) return;
  clk_low_ = clock_low;
  dat_low_ = data_low;
  wire_.pull(clock_low, data_low);
}

// ---------------------------------------------------------------------------
// The state machine, one step a wake-up

void Ps2KeyboardModel::act() {
  const Ps2Time now = wire_.now();
  switch (phase_) {
    case Phase::Off:
      return;
    case Phase::Idle:
      start_next();
      return;

    // Device to host: data first, then the falling edge the host samples on.
    case Phase::TxSetup:
      drive(false, !((frame_bits_ >> edge_) & 1u));
      then(Phase::TxFall, us(T::kDataSetupUs));
      return;
    case Phase::TxFall:
      if (!wire_.clock_level()) {
        // The host holds the clock: give this frame up and send it again later.
        drive(false, false);
        ++inhibited_;
        switch (frame_source_) {
          case Source::Answer:
            answers_.push_front(frame_.byte);
            break;
          case Source::Repeat:
            repeats_.push_front(frame_.byte);
            break;
          case Source::Script:
            script_.push_front(frame_);
            break;
        }
        then(Phase::Idle, 0);
        return;
      }
      drive(true, dat_low_);
      then(Phase::TxRise, us(T::kClockLowUs));
      return;
    case Phase::TxRise:
      drive(false, dat_low_);
      ++edge_;
      if (edge_ >= frame_.fault.edges) {
        drive(false, false);
        if (edge_ >= 11) {
          sent_.add(frame_.byte);
          record({now, frame_.byte, true});
          logic_.sent(frame_.byte);
        }
        ready_at_ = now + us(T::kByteGapUs);
        then(Phase::Idle, us(T::kByteGapUs));
        return;
      }
      then(Phase::TxSetup, us(T::kBitUs - T::kClockLowUs - T::kDataSetupUs) +
                               (edge_ == frame_.fault.pause_after ? us(frame_.fault.pause_us) : 0));
      return;

    // Host to device: the host changes data while the clock is low; the
    // keyboard reads it once the clock is high again.
    case Phase::RxFall:
      if (!wire_.clock_level()) {  // the host took the line back
        then(Phase::Idle, 0);
        return;
      }
      drive(true, false);
      then(Phase::RxRise, us(T::kClockLowUs));
      return;
    case Phase::RxRise: {
      drive(false, false);
      bool bit = wire_.data_level();
      if (misread_now_ && edge_ == 0) bit = !bit;
      rx_bits_ = static_cast<uint16_t>(rx_bits_ | (bit ? 1u << edge_ : 0u));
      ++edge_;
      if (edge_ < 10) {  // data 0-7, parity, stop
        then(Phase::RxFall, us(T::kBitUs - T::kClockLowUs));
      } else {
        then(Phase::RxAck, us(T::kDataSetupUs));
      }
      return;
    }
    case Phase::RxAck:  // the acknowledge: data low for one more clock
      drive(false, true);
      then(Phase::RxAckFall, us(T::kDataSetupUs));
      return;
    case Phase::RxAckFall:
      drive(true, true);
      then(Phase::RxAckRise, us(T::kClockLowUs));
      return;
    case Phase::RxAckRise:
      drive(false, false);
      then(Phase::Idle, 0);
      command(rx_bits_);
      return;

    case Phase::Holding:
      drive(false, false);
      ready_at_ = now + us(T::kByteGapUs);
      then(Phase::Idle, us(T::kByteGapUs));
      return;
  }
}

void Ps2KeyboardModel::start_next() {
  const Ps2Time now = wire_.now();
  if (request_) {
    request_ = false;
    if (wire_.clock_level() && !wire_.data_level()) {
      misread_now_ = misread_next_;
      misread_next_ = false;
      rx_bits_ = 0;
      edge_ = 0;
      then(Phase::RxFall, 0);
      return;
    }
  }
  if (!wire_.clock_level()) return;  // inhibited by the host; its release wakes us
  if (now < ready_at_) {
    wake_by(ready_at_);
    return;
  }
  if (self_test_ && now >= self_test_end_) {
    self_test_ = false;
    answers_.push_back(0xAA);
  }
  for (auto [bytes, source] : {std::pair{&answers_, Source::Answer}, std::pair{&repeats_, Source::Repeat}}) {
    if (!bytes->empty()) {
      Item it{Item::Kind::Frame};
      it.byte = bytes->front();
      bytes->pop_front();
      start_frame(it, source);
      return;
    }
  }
  if (self_test_) {
    wake_by(self_test_end_);
    return;
  }
  if (logic_.awaiting_argument()) return;
  const bool waiting = now < wait_until_;
  if (now >= repeat_due() && (waiting || script_.empty())) {
    repeat();
    return;
  }
  if (waiting || script_.empty()) {
    wake_by(std::min(waiting ? wait_until_ : kPs2Never, repeat_due()));
    return;
  }

  const Item it = script_.front();
  script_.pop_front();
  switch (it.kind) {
    case Item::Kind::Frame:
      start_frame(it, Source::Script);
      return;
    case Item::Kind::Key:
      expand_key(it);
      wake_by(now);
      return;
    case Item::Kind::Hold:
      drive(true, false);
      then(Phase::Holding, it.duration);
      return;
    case Item::Kind::Wait:
      wait_until_ = now + it.duration;
      wake_by(now);
      return;
  }
}

void Ps2KeyboardModel::start_frame(const Item& frame, Source source) {
  frame_ = frame;
  frame_source_ = source;
  frame_bits_ = ps2_frame(frame.byte);
  if (frame.fault.bad_parity) frame_bits_ ^= 1u << 9;
  if (frame.fault.bad_stop) frame_bits_ &= static_cast<uint16_t>(~(1u << 10));
  edge_ = 0;
  then(Phase::TxSetup, 0);
}

// A key event becomes its bytes when its turn comes, so that it sees the LED
// state and the keys held at that moment, as a real keyboard's would.
void Ps2KeyboardModel::expand_key(const Item& key) {
  std::vector<uint8_t> bytes;
  if (key.key) {
    bytes = logic_.key_event(*key.key, key.make);
    // The delay runs from the press, when the make goes out after the gap
    // below; the release ends the repeat in the logic.
    if (key.make) repeat_at_ = wire_.now() + us(T::kKeyGapUs + KeyboardLogic::typematic_delay_us(logic_.typematic()));
  } else {
    bytes.push_back(key.byte);
  }
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) {
    Item f{Item::Kind::Frame};
    f.byte = *b;
    script_.push_front(f);
  }
  Item gap{Item::Kind::Wait};
  gap.duration = us(T::kKeyGapUs);
  script_.push_front(gap);
}

// One repeat of the key held: its bytes go out ahead of the script, and the
// next falls due a period after this one was, or after now when the host held
// the keyboard back past it (a keyboard that could not send skips repeats
// rather than bunch them).
void Ps2KeyboardModel::repeat() {
  for (uint8_t b : logic_.repeat_bytes()) repeats_.push_back(b);
  const Ps2Time period = us(KeyboardLogic::typematic_period_us(logic_.typematic()));
  const Ps2Time now = wire_.now();
  repeat_at_ = repeat_at_ + period > now ? repeat_at_ + period : now + period;
  wake_by(now);
}

// ---------------------------------------------------------------------------
// Commands from the host

void Ps2KeyboardModel::record(const Transfer& t) {
  transfers_.add(t);
  for (const auto& l : transfer_listeners_)
    if (l) l(t);
}

std::size_t Ps2KeyboardModel::on_transfer(std::function<void(const Transfer&)> f) {
  transfer_listeners_.push_back(std::move(f));
  return transfer_listeners_.size() - 1;
}

void Ps2KeyboardModel::remove_transfer_listener(std::size_t id) {
  if (id < transfer_listeners_.size()) transfer_listeners_[id] = nullptr;
}

void Ps2KeyboardModel::answer(uint8_t byte) {
  answers_.push_back(byte);
  ready_at_ = std::max(ready_at_, wire_.now() + us(T::kAnswerUs));
}

void Ps2KeyboardModel::command(uint16_t bits) {
  const auto byte = static_cast<uint8_t>(bits);
  received_.add(byte);
  record({wire_.now(), byte, false});
  if (!answering_) return;
  const KeyboardLogic::Reply reply = logic_.command(bits);
  if (reply.reset) answers_.clear();
  for (uint8_t b : reply.answers) answer(b);
  if (reply.reset) {
    self_test_ = true;
    self_test_end_ = wire_.now() + us(T::kAnswerUs + T::kSelfTestUs);
  }
}

}  // namespace scanline
