// Differential testing of the core against Unicorn (used as an oracle only):
// one instruction at a time on both, from the same registers, flags and
// memory, comparing every register, the flags and the whole scratch RAM after
// each instruction.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

struct DiffStats {
  std::uint64_t compared = 0;           // instructions run on both and compared
  std::vector<std::string> mismatches;  // the first few, with the instruction and the state
};

class DiffHarness {
 public:
  explicit DiffHarness(std::uint64_t seed);
  ~DiffHarness();
  DiffHarness(const DiffHarness&) = delete;
  DiffHarness& operator=(const DiffHarness&) = delete;

  // Every 16-bit encoding that both must agree on, once each, then each
  // 32-bit form (BL, MSR, MRS, barriers) with random fields.
  void every_encoding(DiffStats& stats);
  // `count` random instructions, weighted over all instruction classes, each
  // from the state the previous one left.
  void random_sequence(std::uint64_t count, DiffStats& stats);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ARMv6-M encodings the comparison can use: defined, not UNPREDICTABLE, and
// not raising an exception or sleeping (Unicorn models neither).
bool comparable_encoding(std::uint16_t hw, std::uint16_t hw2);
