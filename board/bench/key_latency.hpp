// Keystroke latency: from the last falling clock edge of a keyboard frame
// (the one on which the terminal reads the stop bit and so has the byte) to
// the start bit of the first byte the terminal sends on TX after it.
//
// It watches pins only: the PS/2 clock for falling edges, the terminal's
// transmit line for start bits, and the keyboard's frames as it completes
// them. A TX start bit belongs to the latest keyboard frame that ended
// before it, if that frame has no byte yet and the transmit line was idle when
// it ended (so a byte still queued from an earlier key is not taken for its
// answer). Frames that send nothing (releases, the shift and lock keys) give
// no sample; a key that sends a sequence gives one, for its first byte.
//
// It keeps no history: a start bit is matched once no frame that ended
// before it can still be reported (the keyboard reports a frame when it lets
// the clock go, after its last falling edge), and only what a later start
// bit may still take is held. The samples themselves are a bounded record.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "board/bench/rig.hpp"
#include "common/bounded_record.hpp"

namespace board::bench {

class KeyLatency {
 public:
  struct Stats {
    std::uint64_t count = 0;
    Time mean = 0, worst = 0;
  };
  static constexpr std::size_t kKeptSamples = 4096;

  explicit KeyLatency(Rig& rig);
  ~KeyLatency();
  KeyLatency(const KeyLatency&) = delete;
  KeyLatency& operator=(const KeyLatency&) = delete;

  // The first kKeptSamples samples, in the order of the keys.
  std::vector<Time> samples() const;
  // Over every sample.
  Stats stats() const;
  // Frames and start bits held for the matching still to do.
  std::size_t held() const { return m_.frames.size() + m_.starts.size(); }

 private:
  struct Frame {
    Time end;  // its last falling clock edge
    std::uint64_t id;
  };
  // What matching has left to do, and what it found.
  struct Matching {
    std::deque<Frame> frames;               // the ones a start bit not yet matched may take
    std::deque<Time> starts;                // start bits not yet matched
    std::optional<std::uint64_t> answered;  // the frame that has its byte
    Time busy_until = 0;                    // the transmit line's last byte
    scanline::BoundedRecord<Time> samples{kKeptSamples};
    Time total = 0, worst = 0;
  };
  // Matches the start bits before `before`.
  void settle(Matching& m, Time before) const;

  Rig& rig_;
  Pin::ListenerId clock_listener_, tx_listener_;
  std::size_t frame_listener_ = 0;
  Time last_fall_ = 0;     // the PS/2 clock's
  Time tx_frame_end_ = 0;  // the stop bit of the last TX frame begun
  std::uint64_t frames_seen_ = 0;
  Matching m_;
};

}  // namespace board::bench
