#include "tools/display.hpp"

#include <utility>

#include "tools/text_display.hpp"
#include "tools/window.hpp"

namespace scanline {

namespace {

struct PhosphorName {
  const char* name;
  Phosphor phosphor;
  std::uint32_t rgb;
};
// Green and amber as the long-persistence phosphors of terminal monitors look.
constexpr PhosphorName kPhosphors[] = {
    {"white", Phosphor::White, 0xFFFFFF},
    {"green", Phosphor::Green, 0x33FF33},
    {"amber", Phosphor::Amber, 0xFFB000},
};

// Adds the time of its scope to `total`: wall time, since what the thread
// waits for (a display server's answer, a lock) is as lost to the board as
// what it computes.
class Timed {
 public:
  explicit Timed(double& total) : total_(total), start_(std::chrono::steady_clock::now()) {}
  ~Timed() { total_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
  Timed(const Timed&) = delete;
  Timed& operator=(const Timed&) = delete;

 private:
  double& total_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::optional<DisplayKind> display_kind(const std::string& name) {
  if (name == "window") return DisplayKind::Window;
  if (name == "text") return DisplayKind::Text;
  return std::nullopt;
}

std::optional<Phosphor> phosphor(const std::string& name) {
  for (const auto& p : kPhosphors)
    if (name == p.name) return p.phosphor;
  return std::nullopt;
}

std::uint32_t rgb(Phosphor p) {
  for (const auto& n : kPhosphors)
    if (n.phosphor == p) return n.rgb;
  return 0xFFFFFF;
}

std::string leds_text(std::uint8_t leds) {
  std::string lit;
  for (const auto& [bit, name] : {std::pair{0x02, "Num"}, std::pair{0x04, "Caps"}, std::pair{0x01, "Scroll"}})
    if (leds & bit) lit += std::string(lit.empty() ? "" : " ") + name;
  return lit.empty() ? "off" : lit;
}

DisplayFeed::DisplayFeed(board::bench::Rig& rig) : rig_(rig) {
  scene_.baud = rig_.options().baud;
  scene_.state = "running";
  // The monitor calls this in the middle of a slice: the frame is copied
  // whole here and looked at between slices.
  listener_ = rig_.on_frame([this](const board::MonitorFrame& f) {
    const Timed timed(cost_.seconds);
    ++cost_.frames;
    pending_ = f.picture;
    fresh_ = true;
    last_frame_at_ = rig_.board().now();
  });
}

DisplayFeed::~DisplayFeed() { rig_.remove_frame_listener(listener_); }

bool DisplayFeed::slice(const std::string& state, double lag) {
  {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }
  const Timed timed(cost_.seconds);
  const std::uint8_t leds = rig_.keyboard().leds();
  // Lag is shown to the millisecond: finer changes are no news.
  const double shown_lag = static_cast<double>(static_cast<long>(lag * 1000)) / 1000;
  bool left = false;
  {
    const std::lock_guard lock(mutex_);
    bool changed = false;
    if (fresh_) {
      fresh_ = false;
      // Most frames of a terminal are the one before; only a change is drawn.
      if (!scene_.signal || pending_ != scene_.picture) {
        ++cost_.drawn;
        scene_.picture = pending_;
        changed = true;
      }
      changed = changed || !scene_.signal;
      scene_.signal = true;
    } else if (scene_.signal && rig_.board().now() - last_frame_at_ > kNoSignalAfter) {
      scene_.signal = false;
      scene_.picture = Picture{};
      changed = true;
    }
    if (leds != scene_.leds || state != scene_.state || shown_lag != scene_.lag) {
      scene_.leds = leds;
      scene_.state = state;
      scene_.lag = shown_lag;
      changed = true;
    }
    if (changed) {
      ++version_;
      changed_.notify_one();
    }
    taken_.swap(keys_);
    left = !left_by_.empty();
  }
  for (const KeyAction& a : taken_) rig_.keyboard().perform(a);
  taken_.clear();
  return left;
}

bool DisplayFeed::wait(DisplayScene& scene, std::uint64_t& seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return stopped_ || version_ != seen; }) || stopped_) return false;
  scene = scene_;
  seen = version_;
  return true;
}

void DisplayFeed::press(const std::vector<KeyAction>& actions) {
  const std::lock_guard lock(mutex_);
  keys_.insert(keys_.end(), actions.begin(), actions.end());
}

void DisplayFeed::leave(const std::string& why) {
  const std::lock_guard lock(mutex_);
  if (left_by_.empty()) left_by_ = why;
}

void DisplayFeed::stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool DisplayFeed::stopped() const {
  const std::lock_guard lock(mutex_);
  return stopped_;
}

void DisplayFeed::fail(std::exception_ptr e) {
  const std::lock_guard lock(mutex_);
  if (!failure_) failure_ = std::move(e);
}

std::thread LiveDisplay::drawing(std::function<void()> loop) {
  return std::thread([this, loop = std::move(loop)] {
    try {
      loop();
    } catch (...) {
      feed_.fail(std::current_exception());
    }
  });
}

std::string DisplayFeed::left_by() const {
  const std::lock_guard lock(mutex_);
  return left_by_;
}

std::unique_ptr<LiveDisplay> open_display(DisplayKind kind, board::bench::Rig& rig, const DisplayOptions& options,
                                          std::string& error) {
  switch (kind) {
    case DisplayKind::Window:
      return MonitorWindow::open(rig, options, error);
    case DisplayKind::Text:
      return TextDisplay::open(rig, options, error);
    case DisplayKind::None:
      break;
  }
  error = "no display asked for";
  return nullptr;
}

}  // namespace scanline
