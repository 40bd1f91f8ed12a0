#include "board/unsupported.hpp"

#include "board/format.hpp"

namespace board {

std::string describe(const UnsupportedAccess& u) {
  if (!u.first_value) return u.what;
  std::string s = u.what + " = " + format_text("0x%08X", *u.first_value);
  if (u.last_value != u.first_value) s += " ... " + format_text("0x%08X", *u.last_value);
  return s;
}

void UnsupportedLog::add(std::string_view device, std::string_view what, std::optional<std::uint32_t> value, Time now) {
  std::string key(device);
  key += ':';
  key = what.starts_with(key) ? std::string(what) : key + " " + std::string(what);
  auto it = index_.find(key);
  if (it == index_.end()) {
    if (records_.size() == kMaxRecords) {
      ++dropped_;
      return;
    }
    it = index_.emplace(key, records_.size()).first;
    records_.push_back({key, 0, now, value, value});
  }
  UnsupportedAccess& u = records_[it->second];
  ++u.count;
  u.last_value = value;
}

void UnsupportedLog::clear() {
  records_.clear();
  index_.clear();
  dropped_ = 0;
}

}  // namespace board
