// Keys of a US PS/2 keyboard (scan code set 2) and key scripts: text that says
// which keys to press, for the simulated keyboard.
//
// A key script is a sequence of tokens separated by white space; `#` at the
// start of a token comments out the rest of the line.
//
//   a  7  ;  A  ?      one character: the key that types it on a US keyboard,
//                      with Shift around it for a shifted character (A, ?, ...)
//   "Hello, World!"    a quoted string: each character as above (space
//                      included); \" and \\ stand for " and \ inside it
//   F1  Up  KP8        a named key (case-insensitive), pressed and released;
//                      names: key_names()
//   Shift+a  Ctrl+c    the keys before each + are held (pressed in order,
//   Ctrl+Alt+Delete    released in reverse) around the last one; Ctrl++ is
//                      Control with the + character
//   1C  F0  0x1c       a raw byte from the keyboard: two hex digits or 0x and
//                      hex digits (F1 to F9 name function keys; write 0xF1)
//   wait:2s wait:150ms the keyboard waits this long before its next key (up to
//                      an hour; for a program on the other end to get ready)
//   hold:a:1s          the key (or character, or keys joined by +) pressed,
//   hold:Up:600ms      held this long and released: the key pressed last is
//                      held and repeats at the keyboard's typematic rate
//
// A named key or character is one key press and its release; the simulated
// keyboard produces the bytes a real one sends for it, fake shifts around
// grey keys included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scanline {

// How a key's bytes are formed.
enum class KeyKind : uint8_t {
  Plain,        // make: code; break: F0 code
  Extended,     // make: E0 code; break: E0 F0 code
  Grey,         // extended, wrapped in fake shifts by the Num Lock and Shift state
  KeypadSlash,  // extended, wrapped in fake shift releases while Shift is held
  PrintScreen,  // E0 12 E0 7C, or E0 7C alone with Shift or Control held
  Pause,        // E1 14 77 E1 F0 14 F0 77 at once, E0 7E E0 F0 7E with Control; no break
};

struct KeyInfo {
  const char* name;
  uint8_t code;  // set-2 make code (after E0 for extended keys)
  KeyKind kind;
};

// The key of a name ("F1", "shift", "KP8") or of a single unshifted character
// ("a", "7", ";"); null when there is none.
const KeyInfo* find_key(std::string_view name);
// The key that types a printable character and whether Shift is needed for it;
// null for a character no key types.
const KeyInfo* key_for_char(char c, bool* shifted);
// All key names, for the usage text.
std::string key_names();

// The keys that modify others, and their codes (Control's both plain and
// extended).
inline constexpr uint8_t kLeftShiftCode = 0x12, kRightShiftCode = 0x59, kCtrlCode = 0x14;
const KeyInfo& left_shift();
bool is_shift(const KeyInfo& k);
bool is_ctrl(const KeyInfo& k);

struct KeyAction {
  enum class Kind : uint8_t { Press, Release, Raw, Wait } kind;
  const KeyInfo* key = nullptr;  // Press and Release
  uint8_t byte = 0;              // Raw
  uint32_t wait_us = 0;          // Wait
  bool operator==(const KeyAction&) const = default;
};

// Keys held (pressed in order, released in reverse) around `key`, pressed and
// released.
void chord(const std::vector<const KeyInfo*>& held, const KeyInfo& key, std::vector<KeyAction>& out);
// The keys that type `text` as a user would at a US keyboard: each printable
// character with Shift around it where it needs one, a line break (LF, CR or
// CR LF) as Enter, a tab as Tab. What no key types (a character beyond
// ASCII, another control character) is left out; returns how many were.
std::size_t text_keys(std::string_view text, std::vector<KeyAction>& out);

struct ScriptError {
  int line = 0;
  std::string message;  // e.g. "unknown key 'Foo'"
};

// The longest wait or hold a script may give, and the most all of a
// script's waits may add up to: an hour, as the longest run.
inline constexpr uint64_t kMaxScriptWaitUs = 3'600'000'000;
// What the waits of `actions` add up to, in microseconds.
uint64_t total_wait_us(const std::vector<KeyAction>& actions);

// Parses a key script into key actions. On an error returns false and says
// where, leaving out partly filled.
bool parse_key_script(std::string_view text, std::vector<KeyAction>& out, ScriptError& error);

}  // namespace scanline
