#include "tools/terminal_keys.hpp"

#include <algorithm>

namespace scanline {

namespace {

const KeyInfo& named(const char* name) {
  const KeyInfo* k = find_key(name);
  return *k;  // every name here is the keyboard's (the tests type each)
}

// CSI n ~: the VT220's editing and function keys (1 and 4 also as rxvt's 7
// and 8).
struct Tilde {
  int n;
  const char* key;
};
constexpr Tilde kTildeKeys[] = {
    {1, "Home"}, {2, "Insert"}, {3, "Delete"}, {4, "End"},  {5, "PageUp"}, {6, "PageDown"}, {7, "Home"},
    {8, "End"},  {11, "F1"},    {12, "F2"},    {13, "F3"},  {14, "F4"},    {15, "F5"},      {17, "F6"},
    {18, "F7"},  {19, "F8"},    {20, "F9"},    {21, "F10"}, {23, "F11"},   {24, "F12"},
};

// The final byte of CSI or SS3 that names a key by itself.
struct Final {
  char final_byte;
  const char* key;
};
constexpr Final kFinalKeys[] = {
    {'A', "Up"}, {'B', "Down"}, {'C', "Right"}, {'D', "Left"}, {'H', "Home"},  {'F', "End"},
    {'P', "F1"}, {'Q', "F2"},   {'R', "F3"},    {'S', "F4"},   {'M', "Enter"},
};

// The numbers of "1;5", missing ones as 0.
std::vector<int> numbers(const std::string& params) {
  std::vector<int> n{0};
  for (const char c : params) {
    if (c == ';')
      n.push_back(0);
    else if (c >= '0' && c <= '9')
      n.back() = std::min(n.back() * 10 + (c - '0'), 1000);
  }
  return n;
}

}  // namespace

void TerminalKeys::feed(std::string_view bytes, std::vector<KeyAction>& out) {
  for (const char c : bytes) {
    if (left_) return;
    const auto b = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::Ground:
        ground(b, out);
        break;
      case State::Escape:
        if (b == '[' || b == 'O') {
          state_ = b == '[' ? State::Csi : State::Ss3;
          params_.clear();
        } else {
          // Alt with a key (or two Escs): the Esc key, then the byte's own.
          // The host gets ESC and the byte, as the user's terminal sent them.
          key("Esc", 1, out);
          state_ = State::Ground;
          ground(b, out);
        }
        break;
      case State::Csi:
        if (b >= 0x20 && b <= 0x3F) {
          params_ += static_cast<char>(b);
        } else if (b == '[' && params_.empty()) {
          state_ = State::LinuxF;
        } else {
          state_ = State::Ground;
          csi_final(b, out);
        }
        break;
      case State::Ss3:
        if (b >= '0' && b <= '9') {
          params_ += static_cast<char>(b);  // an old xterm's modifier: ESC O 5 P
        } else {
          state_ = State::Ground;
          ss3_final(b, out);
        }
        break;
      case State::LinuxF:
        // The Linux console's F1-F5: ESC [ [ A to E.
        state_ = State::Ground;
        if (b >= 'A' && b <= 'E') {
          const char name[3] = {'F', static_cast<char>('1' + (b - 'A')), 0};
          key(name, 1, out);
        } else {
          ++unknown_;
        }
        break;
    }
  }
}

void TerminalKeys::flush(std::vector<KeyAction>& out) {
  if (state_ == State::Escape) key("Esc", 1, out);
  // A sequence cut short is not a key.
  else if (state_ != State::Ground)
    ++unknown_;
  state_ = State::Ground;
}

void TerminalKeys::ground(std::uint8_t b, std::vector<KeyAction>& out) {
  constexpr unsigned kCtrl = 5, kCtrlShift = 6;  // xterm's modifier parameters
  switch (b) {
    case kLeaveByte:
      left_ = true;
      return;
    case 0x1B:
      state_ = State::Escape;
      return;
    case '\r':
      return key("Enter", 1, out);
    case '\t':
      return key("Tab", 1, out);
    case 0x7F:  // what most terminals send for Backspace
    case 0x08:  // ... and the others; Ctrl-H sends the same
      return key("Backspace", 1, out);
    case 0x00:
      return key("2", kCtrlShift, out);  // Ctrl-@
    case 0x1C:
      return key("\\", kCtrl, out);
    case 0x1E:
      return key("6", kCtrlShift, out);  // Ctrl-^
    case 0x1F:
      return key("-", kCtrlShift, out);  // Ctrl-_
    default:
      break;
  }
  if (b < 0x20) {
    const char letter[2] = {static_cast<char>('a' + b - 1), 0};
    return key(letter, kCtrl, out);
  }
  if (b < 0x80) {
    const char text = static_cast<char>(b);
    text_keys({&text, 1}, out);
    return;
  }
  if ((b & 0xC0) != 0x80) ++unknown_;  // a character beyond ASCII, counted by its first byte
}

void TerminalKeys::csi_final(std::uint8_t final_byte, std::vector<KeyAction>& out) {
  const std::vector<int> n = numbers(params_);
  const unsigned modifiers = n.size() > 1 && n[1] > 0 ? static_cast<unsigned>(n[1]) : 1;
  if (final_byte == '~') {
    for (const Tilde& t : kTildeKeys)
      if (t.n == n[0]) return key(t.key, modifiers, out);
  } else if (final_byte == 'Z') {
    return key("Tab", 2, out);  // Shift+Tab
  } else {
    for (const Final& f : kFinalKeys)
      if (f.final_byte == final_byte && f.final_byte != 'M') return key(f.key, modifiers, out);
  }
  ++unknown_;
}

void TerminalKeys::ss3_final(std::uint8_t final_byte, std::vector<KeyAction>& out) {
  const int n = numbers(params_)[0];
  const unsigned modifiers = n > 0 ? static_cast<unsigned>(n) : 1;
  for (const Final& f : kFinalKeys)
    if (f.final_byte == final_byte) return key(f.key, modifiers, out);
  ++unknown_;
}

void TerminalKeys::key(const char* name, unsigned modifiers, std::vector<KeyAction>& out) {
  const unsigned held = modifiers > 0 ? modifiers - 1 : 0;
  const KeyInfo* ctrl = held & 4 ? &named("LCtrl") : nullptr;
  const KeyInfo* alt = held & 2 ? &named("LAlt") : nullptr;
  const KeyInfo* shift = held & 1 ? &left_shift() : nullptr;
  std::vector<const KeyInfo*> around;
  for (const KeyInfo* k : {ctrl, alt, shift})
    if (k) around.push_back(k);
  chord(around, named(name), out);
}

}  // namespace scanline
