// A record of a run's events that stays bounded whatever the run does: the
// first events one by one, up to a fixed number, and the count of all of
// them. The bytes a terminal sends or a keyboard clocks, kept this way, cost
// a run the same whether it lasts a second or an hour, or an image floods
// the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace scanline {

template <typename T>
class BoundedRecord {
 public:
  explicit BoundedRecord(std::size_t kept) : kept_(kept) {}

  void add(const T& event) {
    ++count_;
    if (events_.size() < kept_) events_.push_back(event);
  }
  void clear() {
    events_.clear();
    count_ = 0;
  }

  // The first events, in order: all of them while count() <= kept.
  const std::vector<T>& events() const { return events_; }
  std::uint64_t count() const { return count_; }
  std::size_t kept() const { return kept_; }

 private:
  std::size_t kept_;
  std::vector<T> events_;
  std::uint64_t count_ = 0;
};

}  // namespace scanline
