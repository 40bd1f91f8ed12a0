#include "tests/board/chip/chip_bench.hpp"

#include <stdexcept>

#include "board/chip/peripheral.hpp"
#include "board/memory_map.hpp"

namespace board {

// The NVIC where the core's bus has it, so that what the chip's own bus
// masters reach of it shows.
ChipBench::ChipBench() : ChipContext(own_scheduler_, own_clock_, own_nvic_, own_bus_) {
  own_bus_.attach(own_nvic_, kSystemControlBase, kSystemControlSize);
}

std::uint32_t ChipBench::read(std::uint32_t address, unsigned size) {
  std::uint32_t v = 0;
  if (!own_bus_.read(address, size, v)) throw std::runtime_error("bus error reading " + std::to_string(address));
  return v;
}

void ChipBench::write(std::uint32_t address, std::uint32_t value, unsigned size) {
  if (!own_bus_.write(address, size, value)) throw std::runtime_error("bus error writing " + std::to_string(address));
}

void ChipBench::report_unsupported(std::string_view device, std::string_view what, std::optional<std::uint32_t> value) {
  std::string key = std::string(device) + ": " + std::string(what);
  if (value) key += " = " + hex(*value);
  ++unsupported_[key];
}

bool ChipBench::reported(std::string_view needle) const {
  for (const auto& [what, n] : unsupported_)
    if (what.find(needle) != std::string::npos) return true;
  return false;
}

void ChipBench::reset() {
  own_scheduler_.reset();
  own_clock_.reset(8'000'000);
  own_nvic_.reset_state();
  for (Device* d : own_bus_.devices()) d->reset();
}

}  // namespace board
