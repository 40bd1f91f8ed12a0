#include "board/chip/pins.hpp"

#include <algorithm>
#include <stdexcept>

namespace board {

const char* level_name(Level l) {
  switch (l) {
    case Level::Low:
      return "low";
    case Level::High:
      return "high";
    case Level::Floating:
      return "floating";
    case Level::Conflict:
      return "conflict";
  }
  return "?";
}

const char* drive_name(Drive d) {
  switch (d) {
    case Drive::None:
      return "none";
    case Drive::PullDown:
      return "pull-down";
    case Drive::PullUp:
      return "pull-up";
    case Drive::Low:
      return "low";
    case Drive::High:
      return "high";
  }
  return "?";
}

// The wire that one or more pins sit on, with every party's drive, the
// resolved level, the frame being shifted out and the listeners.
class Net {
 public:
  explicit Net(Scheduler& s) : sched_(s), deliver_([this] { deliver_due(); }) {}

  Scheduler& sched_;
  std::vector<Pin*> pins_;
  std::vector<Pin::Slot*> slots_;
  Level level_ = Level::Floating;  // after every announced change
  // The frame (or run of frames) on the net: bit i is on the wire from
  // start + i * bit_time.
  Time frame_start_ = 0, frame_bit_ = 1, frame_end_ = 0;
  std::vector<std::uint8_t> frame_bits_;
  Level frame_zero_ = Level::Low, frame_one_ = Level::High;
  struct Watch {
    Pin::ListenerId id;
    Pin::Listener fn;
    Pin::RunListener runs;
  };
  struct TimedWatch {
    Pin::ListenerId id;
    Pin::TimedListener fn;
  };
  std::vector<Watch> watches_;
  std::size_t edge_watches_ = 0;  // of watches_, those without a run listener
  std::vector<TimedWatch> timed_;
  std::deque<std::pair<Time, Level>> future_;  // changes not yet due, for timed_
  Event deliver_;
  std::vector<Pin::ProblemHandler> problem_handlers_;
  // The two levels of the last frame's bits, while no party has changed since:
  // an SPI sending back to back sends a frame every 16 cycles with the same
  // parties.
  struct FrameLevels {
    std::uint64_t version = ~std::uint64_t{0};
    const Pin::Slot* chip = nullptr;
    Drive zero{}, one{};
    Level l0{}, l1{};
  } frame_levels_;
  std::uint64_t version_ = 0;  // counts changes of the parties' drives

  Level level_now() const {
    sched_.settle();
    const Time t = sched_.now();
    if (t < frame_end_ && t >= frame_start_) {
      const std::size_t i = (t - frame_start_) / frame_bit_;
      return (frame_bits_[i / 8] >> (i % 8)) & 1 ? frame_one_ : frame_zero_;
    }
    return level_;
  }

  // The level with `vary` driving `d` (the others as they are).
  Level resolve(const Pin::Slot* vary, Drive d, std::string* conflict) const {
    const Pin::Slot *hi = nullptr, *lo = nullptr;
    bool up = false, down = false;
    for (const Pin::Slot* s : slots_) {
      switch (s == vary ? d : s->drive) {
        case Drive::High:
          hi = s;
          break;
        case Drive::Low:
          lo = s;
          break;
        case Drive::PullUp:
          up = true;
          break;
        case Drive::PullDown:
          down = true;
          break;
        case Drive::None:
          break;
      }
    }
    if (hi && lo) {
      if (conflict) *conflict = "driven high by " + hi->who + " and low by " + lo->who;
      return Level::Conflict;
    }
    if (hi) return Level::High;
    if (lo) return Level::Low;
    if (up && down) return Level::Conflict;
    if (up) return Level::High;
    if (down) return Level::Low;
    return Level::Floating;
  }
  Level resolve(std::string* conflict) const { return resolve(nullptr, Drive::None, conflict); }

  void problem(std::string_view what) {
    for (auto& h : problem_handlers_) h(*pins_.front(), what);
  }

  void add_watch(Watch w) {
    if (!w.runs) ++edge_watches_;
    watches_.push_back(std::move(w));
  }
  void remove_watches(Pin::ListenerId id) {
    std::erase_if(watches_, [id](const Watch& w) { return w.id == id; });
    edge_watches_ = static_cast<std::size_t>(
        std::count_if(watches_.begin(), watches_.end(), [](const Watch& w) { return !w.runs; }));
  }

  // One change: to every listener; `in_run`: a change of a run, which the
  // run listeners have had whole.
  void announce(Time at, Level l, bool in_run = false) {
    for (auto& w : watches_)
      if (!in_run || !w.runs) w.fn(at, l);
    if (timed_.empty()) return;
    if (at <= sched_.now() && future_.empty()) {
      for (auto& w : timed_) w.fn(l);
      return;
    }
    future_.emplace_back(at, l);
    if (!deliver_.scheduled()) sched_.schedule(deliver_, future_.front().first);
  }

  void deliver_due() {
    while (!future_.empty() && future_.front().first <= sched_.now()) {
      const Level l = future_.front().second;
      future_.pop_front();
      for (auto& w : timed_) w.fn(l);
    }
    if (!future_.empty()) sched_.schedule(deliver_, future_.front().first);
  }

  // A party changed its drive now.
  void recompute() {
    sched_.settle();
    ++version_;
    std::string conflict;
    const Level l = resolve(&conflict);
    if (l == level_) return;
    level_ = l;
    if (!conflict.empty()) problem(conflict);
    const Time t = sched_.now();
    if (t < frame_end_) {
      problem("changed while a frame was on the wire; the change waits for its end");
      announce(frame_end_, l);
    } else {
      announce(t, l);
    }
  }

  void frames(Pin::Slot* chip, Time start, Time bit_time, const std::uint8_t* bits, std::size_t count, Drive zero,
              Drive one) {
    if (count == 0 || bit_time == 0) throw std::invalid_argument("a frame of at least one bit, with a bit time");
    if (start < frame_end_)
      throw std::logic_error("a new frame on " + pins_.front()->name() + " before the last one ended");
    // What is deferred comes first: every change before this frame's.
    sched_.settle();
    FrameLevels& fl = frame_levels_;
    if (fl.version != version_ || fl.chip != chip || fl.zero != zero || fl.one != one) {
      std::string conflict;
      fl = {version_, chip, zero, one, resolve(chip, zero, &conflict), resolve(chip, one, &conflict)};
      if (!conflict.empty()) problem(conflict);
    }
    frame_start_ = start;
    frame_bit_ = bit_time;
    frame_end_ = start + count * bit_time;
    frame_bits_.assign(bits, bits + (count + 7) / 8);
    frame_zero_ = fl.l0;
    frame_one_ = fl.l1;
    const BitRun run{start, bit_time, frame_bits_.data(), count, fl.l0, fl.l1};
    for (auto& w : watches_)
      if (w.runs) w.runs(run);
    Level prev = level_;
    if (edge_watches_ || !timed_.empty()) {
      for (std::size_t i = 0; i < count; ++i) {
        const Level l = run.level(i);
        if (l != prev) announce(start + i * bit_time, l, true);
        prev = l;
      }
    } else {
      prev = run.level(count - 1);
    }
    chip->drive = run.bit(count - 1) ? one : zero;
    level_ = prev;
  }
};

namespace {
Pin::ListenerId next_listener_id = 1;
}

Pin::Pin(Scheduler& scheduler, std::string name) : name_(std::move(name)), net_(std::make_shared<Net>(scheduler)) {
  chip_.who = "the chip (" + name_ + ")";
  net_->pins_.push_back(this);
  net_->slots_.push_back(&chip_);
}

Pin::~Pin() {
  std::erase(net_->pins_, this);
  std::erase(net_->slots_, &chip_);
}

Level Pin::level() const { return net_->level_now(); }

Pin::ListenerId Pin::on_change(Listener listener, RunListener runs) {
  const ListenerId id = next_listener_id++;
  net_->add_watch({id, std::move(listener), std::move(runs)});
  return id;
}

// A listener on time cannot hear a change late: whatever feeds the net late
// goes back to events first.
Pin::ListenerId Pin::on_change_at_time(TimedListener listener) {
  net_->sched_.expand_deferred();
  const ListenerId id = next_listener_id++;
  net_->timed_.push_back({id, std::move(listener)});
  return id;
}

void Pin::remove_listener(ListenerId id) {
  net_->remove_watches(id);
  std::erase_if(net_->timed_, [id](const auto& w) { return w.id == id; });
}

bool Pin::takes_late_frames() const { return net_->timed_.empty(); }

void Pin::on_problem(ProblemHandler handler) { net_->problem_handlers_.push_back(std::move(handler)); }

void Pin::join(Pin& other) {
  if (other.net_ == net_) return;
  net_->sched_.expand_deferred();
  std::shared_ptr<Net> from = other.net_;
  Net& to = *net_;
  for (Pin* p : from->pins_) {
    to.pins_.push_back(p);
    p->net_ = net_;
  }
  to.slots_.insert(to.slots_.end(), from->slots_.begin(), from->slots_.end());
  for (auto& w : from->watches_) to.add_watch(std::move(w));
  for (auto& w : from->timed_) to.timed_.push_back(std::move(w));
  // Both pins of the chip report to the same place: one set of handlers is enough.
  if (to.problem_handlers_.empty()) to.problem_handlers_ = std::move(from->problem_handlers_);
  to.recompute();
}

void Pin::set_chip_drive(Drive d) {
  if (chip_.drive == d) return;
  chip_.drive = d;
  net_->recompute();
}

void Pin::chip_frames(Time start, Time bit_time, const std::uint8_t* bits, std::size_t count, Drive zero, Drive one) {
  net_->frames(&chip_, start, bit_time, bits, count, zero, one);
}

void Pin::reset_chip_side() {
  net_->sched_.settle();
  net_->frame_end_ = 0;
  net_->future_.clear();
  net_->sched_.cancel(net_->deliver_);
  chip_.drive = Drive::None;
  net_->recompute();
}

PinDriver::PinDriver(Pin& pin, std::string who, Drive initial) : pin_(pin), slot_{initial, std::move(who)} {
  pin_.net_->slots_.push_back(&slot_);
  pin_.net_->recompute();
}

PinDriver::~PinDriver() {
  std::erase(pin_.net_->slots_, &slot_);
  pin_.net_->recompute();
}

void PinDriver::set(Drive d) {
  if (slot_.drive == d) return;
  slot_.drive = d;
  pin_.net_->recompute();
}

}  // namespace board
