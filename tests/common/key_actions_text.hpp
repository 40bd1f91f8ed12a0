// Key actions as text, for comparing what a reader of keys made with what a
// key script says.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/key_script.hpp"

// +Name for a press, -Name for a release, =XX for a raw byte, ~Nus for a
// wait, one space between: "+LCtrl +c -c -LCtrl".
inline std::string key_actions_text(const std::vector<scanline::KeyAction>& actions) {
  std::string s;
  for (const auto& a : actions) {
    if (!s.empty()) s += ' ';
    if (a.kind == scanline::KeyAction::Kind::Wait) {
      s += "~" + std::to_string(a.wait_us) + "us";
    } else if (a.kind == scanline::KeyAction::Kind::Raw) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "=%02X", a.byte);
      s += buf;
    } else {
      s += (a.kind == scanline::KeyAction::Kind::Press ? "+" : "-") + std::string(a.key->name);
    }
  }
  return s;
}
