#include "tools/window.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <vector>

#include "tools/window_keys.hpp"

namespace scanline {

namespace {

constexpr int kWidth = Picture::kWidth, kHeight = Picture::kHeight;
// Room left on the screen for the window's frame and title bar when the
// default scale is chosen.
constexpr int kDecorations = 64;
// The drawing thread looks at the window's events at least this often.
constexpr auto kEventEvery = std::chrono::milliseconds(5);

std::string title_of(const DisplayScene& s) {
  std::string title = "scanline - " + std::to_string(s.baud) + " baud - " + s.state;
  if (!s.signal) title += " - no signal";
  title += " - LEDs: " + leds_text(s.leds);
  // A lag the user would notice in a key's echo.
  if (s.lag >= 0.1) title += " - " + std::to_string(static_cast<long>(s.lag * 1000)) + " ms behind";
  return title;
}

bool is_modifier(const KeyInfo& k) {
  return is_shift(k) || is_ctrl(k) || &k == find_key("LAlt") || &k == find_key("RAlt");
}

}  // namespace

struct MonitorWindow::Sdl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  bool video = false;
  ~Sdl() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Sets SDL up on the calling thread; why not, if it cannot.
  std::string open(const DisplayOptions& options);
  void present(const Picture& picture, std::uint32_t lit_rgb);
  void show_again();  // the texture as it is, after a resize or an expose
};

std::string MonitorWindow::Sdl::open(const DisplayOptions& options) {
  // Asked first, so that a run without a display fails in one line of ours
  // rather than in whatever a video driver has to say.
  const bool x11 = std::getenv("DISPLAY"), wayland = std::getenv("WAYLAND_DISPLAY");
  if (!x11 && !wayland) return "--display window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set";
  // The display named, and no other: SDL would otherwise go on to a console
  // or an off-screen driver and run with a window no one sees.
  if (!std::getenv("SDL_VIDEODRIVER"))
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland && x11 ? "wayland,x11" : wayland ? "wayland" : "x11");
  // The run handles its own signals (Ctrl-C ends it between two slices);
  // SDL's would turn them into a quit event the run never sees in time.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // Whole dots, never blended: at scale 1 the window is the frame, pixel for pixel.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const std::string named = wayland ? std::string("WAYLAND_DISPLAY=") + std::getenv("WAYLAND_DISPLAY")
                                      : std::string("DISPLAY=") + std::getenv("DISPLAY");
    return "--display window cannot reach the display " + named + ": " + SDL_GetError();
  }
  video = true;
  // Made at its size: X11 keeps a window that grows later on the screen
  // from where it first was. By default, the largest scale that fits the
  // screen SDL_WINDOWPOS_UNDEFINED opens it on.
  int scale = options.scale;
  if (scale == 0) {
    SDL_Rect usable{0, 0, kWidth, kHeight};
    SDL_GetDisplayUsableBounds(0, &usable);
    scale = std::clamp(std::min(usable.w / kWidth, (usable.h - kDecorations) / kHeight), 1, DisplayOptions::kMaxScale);
  }
  // Shown once it has its picture and title: a renderer may make SDL create
  // the window anew, and no one should see (or find) the first one.
  window = SDL_CreateWindow("scanline", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, kWidth * scale,
                            kHeight * scale, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
  if (window) renderer = SDL_CreateRenderer(window, -1, 0);
  if (renderer)
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight);
  if (!texture) return std::string("--display window cannot open a window: ") + SDL_GetError();
  // The picture at the largest whole scale the window holds, centred.
  SDL_RenderSetLogicalSize(renderer, kWidth, kHeight);
  SDL_RenderSetIntegerScale(renderer, SDL_TRUE);
  SDL_SetWindowMinimumSize(window, kWidth, kHeight);
  // Keys only: no text input method between the keys and the keyboard.
  SDL_StopTextInput();
  return "";
}

void MonitorWindow::Sdl::present(const Picture& picture, std::uint32_t lit_rgb) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
    const std::uint32_t lit = 0xFF000000u | lit_rgb, dark = 0xFF000000u;
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) + y * pitch);
      for (int i = 0; i < Picture::kRowBytes; ++i) {
        const std::uint8_t dots = picture.rows[y][i];
        for (int b = 0; b < 8; ++b) *row++ = (dots << b) & 0x80 ? lit : dark;
      }
    }
    SDL_UnlockTexture(texture);
  }
  show_again();
}

void MonitorWindow::Sdl::show_again() {
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
  SDL_RenderPresent(renderer);
}

std::unique_ptr<MonitorWindow> MonitorWindow::open(board::bench::Rig& rig, const DisplayOptions& options,
                                                   std::string& error) {
  std::unique_ptr<MonitorWindow> w(new MonitorWindow(rig, options));
  auto said = w->opened_.get_future();
  w->thread_ = w->drawing([p = w.get()] {
    try {
      p->draw_loop();
    } catch (...) {
      // The wait for the window to open must not outlast its thread.
      if (!p->told_) p->opened_.set_value("cannot open the window: out of memory");
      throw;
    }
  });
  error = said.get();
  if (error.empty()) return w;
  w->thread_.join();
  return nullptr;
}

MonitorWindow::MonitorWindow(board::bench::Rig& rig, const DisplayOptions& options)
    : LiveDisplay(rig), options_(options) {}

MonitorWindow::~MonitorWindow() {
  feed_.stop();
  if (thread_.joinable()) thread_.join();
}

// What the window's events do: keys on the board's keyboard, the window's
// own combinations, a paste, a close.
struct MonitorWindow::Events {
  DisplayFeed& feed;
  Sdl& sdl;
  std::set<const KeyInfo*> held;  // pressed on the board's keyboard from here
  bool fullscreen = false;

  void press(KeyAction::Kind kind, const KeyInfo* k) {
    if (kind == KeyAction::Kind::Press ? !held.insert(k).second : held.erase(k) == 0) return;
    feed.press({KeyAction{kind, k}});
  }
  // Text typed with the modifiers held here let go around it, so that a
  // paste with Control held types letters and not control characters.
  void paste(char* text) {
    if (!text) return;
    std::vector<KeyAction> keys, around;
    for (const KeyInfo* k : held)
      if (is_modifier(*k)) around.push_back({KeyAction::Kind::Release, k});
    keys = around;
    text_keys(text, keys);
    for (const KeyAction& a : around) keys.push_back({KeyAction::Kind::Press, a.key});
    SDL_free(text);
    feed.press(keys);
  }
  bool ctrl_held() const {
    return std::any_of(held.begin(), held.end(), [](const KeyInfo* k) { return is_ctrl(*k); });
  }
  // The window's own keys, taken before the board's keyboard sees them.
  bool own_key(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    if ((code != SDL_SCANCODE_RETURN && code != SDL_SCANCODE_SPACE) || !ctrl_held() || held.count(ps2_key(code)))
      return false;
    if (key.type == SDL_KEYDOWN && !key.repeat) {
      if (code == SDL_SCANCODE_RETURN) {
        fullscreen = !fullscreen;
        SDL_SetWindowFullscreen(sdl.window, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
      } else {
        paste(SDL_GetClipboardText());
      }
    }
    return true;
  }
  void handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        feed.leave("closing the window");
        break;
      case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) feed.leave("closing the window");
        if (e.window.event == SDL_WINDOWEVENT_EXPOSED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
          sdl.show_again();
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        if (own_key(e.key)) break;
        if (const auto action = key_action(e.key)) press(action->kind, action->key);
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_MIDDLE) paste(SDL_GetPrimarySelectionText());
        break;
      default:
        break;
    }
  }
};

void MonitorWindow::draw_loop() {
  Sdl sdl;
  if (std::string why = sdl.open(options_); !why.empty()) {
    told_ = true;
    opened_.set_value(why);
    return;
  }
  DisplayScene scene;
  std::uint64_t seen = ~std::uint64_t{0};
  std::string title;
  std::optional<Picture> presented;
  // A scene may bring only a new title.
  const auto show = [&] {
    if (presented != scene.picture) {
      presented = scene.picture;
      sdl.present(scene.picture, rgb(options_.colour));
    }
    if (const std::string t = title_of(scene); t != title) {
      title = t;
      SDL_SetWindowTitle(sdl.window, title.c_str());
    }
  };
  // The first scene (black, "running") is there at once.
  feed_.wait(scene, seen, std::chrono::milliseconds(0));
  show();
  SDL_ShowWindow(sdl.window);
  told_ = true;
  opened_.set_value("");

  Events events{feed_, sdl, {}};
  while (!feed_.stopped()) {
    if (feed_.wait(scene, seen, kEventEvery)) show();
    SDL_Event e;
    while (SDL_PollEvent(&e)) events.handle(e);
  }
}

}  // namespace scanline
