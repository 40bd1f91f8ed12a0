#include "common/key_script.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace scanline {

namespace {

using K = KeyKind;

// Named keys. Single characters are looked up in kChars below.
constexpr KeyInfo kKeys[] = {
    {"Esc", 0x76, K::Plain},
    {"Escape", 0x76, K::Plain},
    {"F1", 0x05, K::Plain},
    {"F2", 0x06, K::Plain},
    {"F3", 0x04, K::Plain},
    {"F4", 0x0C, K::Plain},
    {"F5", 0x03, K::Plain},
    {"F6", 0x0B, K::Plain},
    {"F7", 0x83, K::Plain},
    {"F8", 0x0A, K::Plain},
    {"F9", 0x01, K::Plain},
    {"F10", 0x09, K::Plain},
    {"F11", 0x78, K::Plain},
    {"F12", 0x07, K::Plain},
    {"Backspace", 0x66, K::Plain},
    {"Tab", 0x0D, K::Plain},
    {"Enter", 0x5A, K::Plain},
    {"Return", 0x5A, K::Plain},
    {"Space", 0x29, K::Plain},
    {"CapsLock", 0x58, K::Plain},
    {"NumLock", 0x77, K::Plain},
    {"ScrollLock", 0x7E, K::Plain},
    {"Shift", 0x12, K::Plain},
    {"LShift", 0x12, K::Plain},
    {"RShift", 0x59, K::Plain},
    {"Ctrl", 0x14, K::Plain},
    {"LCtrl", 0x14, K::Plain},
    {"RCtrl", 0x14, K::Extended},
    {"Alt", 0x11, K::Plain},
    {"LAlt", 0x11, K::Plain},
    {"RAlt", 0x11, K::Extended},
    {"LWin", 0x1F, K::Extended},
    {"RWin", 0x27, K::Extended},
    {"Menu", 0x2F, K::Extended},
    {"Insert", 0x70, K::Grey},
    {"Delete", 0x71, K::Grey},
    {"Home", 0x6C, K::Grey},
    {"End", 0x69, K::Grey},
    {"PageUp", 0x7D, K::Grey},
    {"PageDown", 0x7A, K::Grey},
    {"Up", 0x75, K::Grey},
    {"Down", 0x72, K::Grey},
    {"Left", 0x6B, K::Grey},
    {"Right", 0x74, K::Grey},
    {"KP0", 0x70, K::Plain},
    {"KP1", 0x69, K::Plain},
    {"KP2", 0x72, K::Plain},
    {"KP3", 0x7A, K::Plain},
    {"KP4", 0x6B, K::Plain},
    {"KP5", 0x73, K::Plain},
    {"KP6", 0x74, K::Plain},
    {"KP7", 0x6C, K::Plain},
    {"KP8", 0x75, K::Plain},
    {"KP9", 0x7D, K::Plain},
    {"KP.", 0x71, K::Plain},
    {"KP+", 0x79, K::Plain},
    {"KP-", 0x7B, K::Plain},
    {"KP*", 0x7C, K::Plain},
    {"KP/", 0x4A, K::KeypadSlash},
    {"KPEnter", 0x5A, K::Extended},
    {"PrintScreen", 0x7C, K::PrintScreen},
    {"Pause", 0x77, K::Pause},
};

// The keys of the printable characters: unshifted, then shifted.
struct CharKey {
  char plain, shifted;
  KeyInfo key;
};
constexpr CharKey kChars[] = {
    {'`', '~', {"`", 0x0E, K::Plain}},  {'1', '!', {"1", 0x16, K::Plain}},   {'2', '@', {"2", 0x1E, K::Plain}},
    {'3', '#', {"3", 0x26, K::Plain}},  {'4', '$', {"4", 0x25, K::Plain}},   {'5', '%', {"5", 0x2E, K::Plain}},
    {'6', '^', {"6", 0x36, K::Plain}},  {'7', '&', {"7", 0x3D, K::Plain}},   {'8', '*', {"8", 0x3E, K::Plain}},
    {'9', '(', {"9", 0x46, K::Plain}},  {'0', ')', {"0", 0x45, K::Plain}},   {'-', '_', {"-", 0x4E, K::Plain}},
    {'=', '+', {"=", 0x55, K::Plain}},  {'q', 'Q', {"q", 0x15, K::Plain}},   {'w', 'W', {"w", 0x1D, K::Plain}},
    {'e', 'E', {"e", 0x24, K::Plain}},  {'r', 'R', {"r", 0x2D, K::Plain}},   {'t', 'T', {"t", 0x2C, K::Plain}},
    {'y', 'Y', {"y", 0x35, K::Plain}},  {'u', 'U', {"u", 0x3C, K::Plain}},   {'i', 'I', {"i", 0x43, K::Plain}},
    {'o', 'O', {"o", 0x44, K::Plain}},  {'p', 'P', {"p", 0x4D, K::Plain}},   {'[', '{', {"[", 0x54, K::Plain}},
    {']', '}', {"]", 0x5B, K::Plain}},  {'\\', '|', {"\\", 0x5D, K::Plain}}, {'a', 'A', {"a", 0x1C, K::Plain}},
    {'s', 'S', {"s", 0x1B, K::Plain}},  {'d', 'D', {"d", 0x23, K::Plain}},   {'f', 'F', {"f", 0x2B, K::Plain}},
    {'g', 'G', {"g", 0x34, K::Plain}},  {'h', 'H', {"h", 0x33, K::Plain}},   {'j', 'J', {"j", 0x3B, K::Plain}},
    {'k', 'K', {"k", 0x42, K::Plain}},  {'l', 'L', {"l", 0x4B, K::Plain}},   {';', ':', {";", 0x4C, K::Plain}},
    {'\'', '"', {"'", 0x52, K::Plain}}, {'z', 'Z', {"z", 0x1A, K::Plain}},   {'x', 'X', {"x", 0x22, K::Plain}},
    {'c', 'C', {"c", 0x21, K::Plain}},  {'v', 'V', {"v", 0x2A, K::Plain}},   {'b', 'B', {"b", 0x32, K::Plain}},
    {'n', 'N', {"n", 0x31, K::Plain}},  {'m', 'M', {"m", 0x3A, K::Plain}},   {',', '<', {",", 0x41, K::Plain}},
    {'.', '>', {".", 0x49, K::Plain}},  {'/', '?', {"/", 0x4A, K::Plain}},   {' ', ' ', {"Space", 0x29, K::Plain}},
};

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A script's text as an error quotes it: printable ASCII as it is, any other
// byte (a tab, a byte of UTF-8) as \xNN, so that the message prints whole on
// any terminal.
std::string quoted_text(std::string_view t) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (const char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      s += c;
    } else {
      s += "\\x";
      s += kHex[b >> 4];
      s += kHex[b & 15];
    }
  }
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A raw byte: two hex digits, or 0x and one or two. Returns -1 otherwise.
int raw_byte(std::string_view t) {
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    t.remove_prefix(2);
    if (t.size() > 2) return -1;
  } else if (t.size() != 2) {
    return -1;
  }
  int v = 0;
  for (char c : t) {
    const int d = hex_digit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// A time: a number of seconds ("2s", "0.5s") or milliseconds ("150ms"), at
// most an hour, in microseconds; -1 for anything else.
int64_t duration_us(std::string_view t) {
  uint64_t scale = 0;
  if (t.size() > 2 && t.substr(t.size() - 2) == "ms") {
    scale = 1000;
    t.remove_suffix(2);
  } else if (t.size() > 1 && t.back() == 's') {
    scale = 1'000'000;
    t.remove_suffix(1);
  } else {
    return -1;
  }
  // Digits with at most one decimal point, read in millionths.
  uint64_t whole = 0, frac = 0, frac_scale = 1;
  bool point = false, digits = false;
  for (char c : t) {
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      digits = true;
      if (point) {
        if (frac_scale < 1'000'000) {
          frac = frac * 10 + static_cast<uint64_t>(c - '0');
          frac_scale *= 10;
        }
      } else if ((whole = whole * 10 + static_cast<uint64_t>(c - '0')) > kMaxScriptWaitUs) {
        return -1;
      }
    } else {
      return -1;
    }
  }
  if (!digits) return -1;
  const uint64_t us = whole * scale + frac * scale / frac_scale;
  return us > kMaxScriptWaitUs ? -1 : static_cast<int64_t>(us);
}

// Whether `t` starts with `prefix`, in any case.
bool starts_with(std::string_view t, std::string_view prefix) {
  return t.size() >= prefix.size() && iequal(t.substr(0, prefix.size()), prefix);
}
constexpr std::string_view kWait = "wait:", kHold = "hold:";

struct Parser {
  std::vector<KeyAction>& out;
  ScriptError& error;
  int line = 1;

  bool fail(std::string message) {
    error = {line, std::move(message)};
    return false;
  }

  void tap(const KeyInfo* k) {
    out.push_back({KeyAction::Kind::Press, k, 0});
    out.push_back({KeyAction::Kind::Release, k, 0});
  }

  // One character, with Shift around it unless a Shift is already held.
  bool type_char(char c, bool shift_held) {
    bool shifted = false;
    const KeyInfo* k = key_for_char(c, &shifted);
    if (!k) return fail("no key types the character '" + quoted_text({&c, 1}) + "'");
    if (shifted && !shift_held)
      chord({&left_shift()}, *k, out);
    else
      tap(k);
    return true;
  }

  // The last part of a token: a name or a character.
  bool type_key(std::string_view part, bool shift_held) {
    if (const KeyInfo* k = find_key(part); k && part.size() > 1) {
      tap(k);
      return true;
    }
    if (part.size() == 1 && std::isprint(static_cast<unsigned char>(part[0]))) return type_char(part[0], shift_held);
    return fail("unknown key '" + quoted_text(part) + "'");
  }

  // hold:KEY:TIME: KEY (what a token types: a key, a character, keys joined
  // by +) pressed, held for TIME and released; the wait goes before the
  // release of the key pressed last, so that it is the one held (and
  // repeating) through it.
  bool hold(std::string_view t) {
    const std::string_view body = t.substr(kHold.size());
    const size_t colon = body.rfind(':');
    const std::string_view key = colon == std::string_view::npos ? std::string_view{} : body.substr(0, colon);
    const int64_t us = key.empty() ? -1 : duration_us(body.substr(colon + 1));
    if (us < 0)
      return fail("'" + quoted_text(t) +
                  "' is not a hold: write hold:KEY:TIME, as hold:a:1s or hold:Up:600ms, up to an hour");
    const size_t from = out.size();
    if (key.size() > 1 && key.find(':') != std::string_view::npos)
      return fail("unknown key '" + quoted_text(key) + "'");
    if (!token(key)) return false;
    auto last_press = out.end();
    for (auto a = out.begin() + static_cast<long>(from); a != out.end(); ++a)
      if (a->kind == KeyAction::Kind::Press) last_press = a;
    if (last_press == out.end()) {
      out.resize(from);
      return fail("'" + quoted_text(t) + "' holds no key: a raw byte is not one");
    }
    const auto release =
        std::find_if(last_press, out.end(), [](const KeyAction& a) { return a.kind == KeyAction::Kind::Release; });
    out.insert(release, {KeyAction::Kind::Wait, nullptr, 0, static_cast<uint32_t>(us)});
    return true;
  }

  bool token(std::string_view t) {
    if (starts_with(t, kHold)) return hold(t);
    if (starts_with(t, kWait)) {
      const int64_t w = duration_us(t.substr(kWait.size()));
      if (w < 0) return fail("'" + quoted_text(t) + "' is not a wait: write wait:2s or wait:150ms, up to an hour");
      out.push_back({KeyAction::Kind::Wait, nullptr, 0, static_cast<uint32_t>(w)});
      return true;
    }
    if (const int b = raw_byte(t); b >= 0 && !find_key(t)) {
      out.push_back({KeyAction::Kind::Raw, nullptr, static_cast<uint8_t>(b)});
      return true;
    }
    // Held keys: every part before the last '+' that has something behind it.
    std::vector<const KeyInfo*> held;
    bool shift_held = false;
    for (size_t plus = t.find('+', 1); plus != std::string_view::npos && plus + 1 < t.size(); plus = t.find('+', 1)) {
      const std::string_view part = t.substr(0, plus);
      const KeyInfo* k = find_key(part);
      if (!k) return fail("unknown key '" + quoted_text(part) + "'");
      held.push_back(k);
      shift_held = shift_held || is_shift(*k);
      t.remove_prefix(plus + 1);
    }
    for (const KeyInfo* k : held) out.push_back({KeyAction::Kind::Press, k, 0});
    if (!type_key(t, shift_held)) return false;
    for (auto k = held.rbegin(); k != held.rend(); ++k) out.push_back({KeyAction::Kind::Release, *k, 0});
    return true;
  }

  bool quoted(std::string_view text, size_t& i) {
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      char c = text[i];
      if (c == '\n') break;
      if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) c = text[++i];
      if (!type_char(c, false)) return false;
    }
    if (i >= text.size() || text[i] != '"') return fail("unterminated string");
    ++i;
    return true;
  }

  bool run(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        ++line;
        ++i;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
      } else if (c == '#') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else if (c == '"') {
        if (!quoted(text, i)) return false;
      } else {
        const size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (!token(text.substr(start, i - start))) return false;
      }
    }
    return true;
  }
};

}  // namespace

void chord(const std::vector<const KeyInfo*>& held, const KeyInfo& key, std::vector<KeyAction>& out) {
  for (const KeyInfo* k : held) out.push_back({KeyAction::Kind::Press, k, 0});
  out.push_back({KeyAction::Kind::Press, &key, 0});
  out.push_back({KeyAction::Kind::Release, &key, 0});
  for (auto k = held.rbegin(); k != held.rend(); ++k) out.push_back({KeyAction::Kind::Release, *k, 0});
}

std::size_t text_keys(std::string_view text, std::vector<KeyAction>& out) {
  static const KeyInfo* const enter = find_key("Enter");
  static const KeyInfo* const tab = find_key("Tab");
  std::size_t left_out = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    bool shifted = false;
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      chord({}, *enter, out);
    } else if (c == '\t') {
      chord({}, *tab, out);
    } else if (const KeyInfo* k = key_for_char(c, &shifted)) {
      if (shifted)
        chord({&left_shift()}, *k, out);
      else
        chord({}, *k, out);
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
      ++left_out;  // a character, counted once by its first byte
    }
  }
  return left_out;
}

const KeyInfo* find_key(std::string_view name) {
  for (const auto& k : kKeys) {
    if (iequal(name, k.name)) return &k;
  }
  if (name.size() == 1) {
    for (const auto& c : kChars) {
      if (c.plain == name[0]) return &c.key;
    }
  }
  return nullptr;
}

const KeyInfo* key_for_char(char c, bool* shifted) {
  for (const auto& k : kChars) {
    if (k.plain == c || k.shifted == c) {
      *shifted = k.plain != c;
      return &k.key;
    }
  }
  return nullptr;
}

std::string key_names() {
  std::string s;
  for (const auto& k : kKeys) {
    if (!s.empty()) s += ' ';
    s += k.name;
  }
  return s;
}

const KeyInfo& left_shift() {
  static const KeyInfo* const k = find_key("LShift");
  return *k;
}
bool is_shift(const KeyInfo& k) {
  return k.kind == K::Plain && (k.code == kLeftShiftCode || k.code == kRightShiftCode);
}
bool is_ctrl(const KeyInfo& k) { return k.code == kCtrlCode && (k.kind == K::Plain || k.kind == K::Extended); }

bool parse_key_script(std::string_view text, std::vector<KeyAction>& out, ScriptError& error) {
  return Parser{out, error}.run(text);
}

uint64_t total_wait_us(const std::vector<KeyAction>& actions) {
  uint64_t total = 0;
  for (const KeyAction& a : actions) total += a.wait_us;
  return total;
}

}  // namespace scanline
