// What the window's tests do on the X display they run under (xvfb-run): find
// a window by its title, read its title, type into it with xdotool, take its
// picture with xwd, and close it as a user does, by the window manager's
// close request.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "png.hpp"

namespace xtest {

// A program run in the background, its standard output and error in files.
class Background {
 public:
  Background(const std::string& exe, const std::vector<std::string>& args, const std::string& name);
  ~Background();  // kills it if it still runs
  // Its exit status once it ended, within `seconds`; nullopt if it did not.
  std::optional<int> wait(double seconds);
  bool running();
  std::string out() const;
  std::string err() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string out_, err_;
};

// The output of a command run through the shell, and whether it exited 0.
bool shell(const std::string& command, std::string* output = nullptr);

// The window of process `pid`, within `seconds`; 0 if none.
unsigned long find_window(pid_t pid, double seconds);
std::string title(unsigned long window);
// Waits up to `seconds` for the title to contain `text`.
bool title_shows(unsigned long window, const std::string& text, double seconds);
// Sends WM_DELETE_WINDOW, as a window manager's close button does.
bool close_window(unsigned long window);
// The window's contents, read with xwd, as RGB.
bool screenshot(unsigned long window, png::Image& image, std::string& error);

}  // namespace xtest
