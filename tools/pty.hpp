// The terminal's serial line on a pseudo-terminal of the host, so that host
// programs can use the virtual board as a terminal: a program opens the slave
// side (picocom, screen, agetty) or is started on it (a shell), and the run
// moves the bytes between the master side and the board's serial host.
//
// The master is this process's alone; the slave stays open here too, so that
// the master never reads an end of file while no program has the slave open,
// and what a command wrote before it exited can still be read.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/attached/serial_host.hpp"

namespace scanline {

class PseudoTerminal {
 public:
  PseudoTerminal() = default;
  // Hangs up a command that still runs, then closes both sides.
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // Opens a pair with the terminal's size and the line's speed `baud`, the
  // slave's input raw (no echo, no line editing) and its output with line
  // feeds as CR LF: a program that opens it sets the line up its own way.
  // False with a message.
  bool open(std::uint32_t baud, std::string& error);
  const std::string& slave_path() const { return slave_path_; }
  // The line as the program on the slave has set it (its termios: speed,
  // character size, parity, stop bits), which a serial port would put on
  // the wire. Read through the slave that this side keeps open: every open of
  // a terminal shares its one termios, so this is what the program set. On
  // Linux that is the speed and the stop bits only: a pty's driver forces 8
  // data bits and no parity whatever the program asks.
  board::SerialFormat line_format() const;
  int master() const { return master_; }

  // Starts `argv` (looked up in PATH) in a session of its own, with the slave
  // as its controlling terminal and its standard input, output and error, the
  // line cooked as a terminal's with output line feeds sent as CR LF (the
  // terminal powers up without its automatic carriage return) and erase on ^H
  // (what the Backspace key sends), and `env` set in its environment. False
  // with a message when it cannot be run.
  bool run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
           std::string& error);
  // The command's wait status once it has ended; nothing while it runs or
  // when none was started.
  std::optional<int> exit_status();
  // Ends a command that still runs the way a terminal's hang-up does: SIGHUP
  // to its process group, SIGKILL if it is still there a quarter of a second later.
  void hang_up();

 private:
  int master_ = -1, slave_ = -1;
  std::string slave_path_;
  termios fresh_{};  // the kernel's settings for a new terminal, before open() made it raw
  pid_t child_ = -1;
  std::optional<int> status_;
};

// What a wait status says, for the run's summary: "exited with status 0",
// "was killed by signal 9 (Killed)".
std::string describe_exit(int status);

// The bytes between a pty's master and the board's serial host, one at a time
// and as they come. Nothing is read from the master before the serial host
// asks for a byte and the few read are gone, so a writer on the slave side
// that outruns the line is held back by the pty itself; what the terminal
// sends is written to the master as each byte leaves the line.
class PtyLink {
 public:
  explicit PtyLink(int master) : master_(master) {}

  // The serial host's source (board::SerialHost::Source): the next byte, or
  // kNotYet when none has come, or kEnd after close_input() once the last
  // byte read is taken.
  int next();
  // Called after each read of the master that finds bytes, before the first
  // of them goes to the line: a program sets its port up, then writes, so
  // the settings of that moment are the ones its bytes were written under.
  // (Looked at before the read, a change made between the look and the
  // write would be missed: stm32flash's first byte then went out at the
  // speed it had just left.)
  void after_read(std::function<void()> f) { after_read_ = std::move(f); }
  // A byte the terminal sent, decoded from its transmit line.
  void from_terminal(std::uint8_t byte);
  // Between two slices of the run: writes what the master did not take
  // before, and lets next() look at the master again.
  void pump();
  // Every byte read from the master has gone to the line, and the last look
  // at the master found nothing more.
  bool starved() const { return in_pos_ == in_len_ && found_nothing_; }
  // Reads nothing more from the master.
  void close_input() { input_closed_ = true; }
  bool input_closed() const { return input_closed_; }

  // Bytes read from the master, and written to it.
  std::uint64_t read_count() const { return read_; }
  std::uint64_t written_count() const { return written_; }
  // The terminal's bytes waiting for the pty to take them are bounded: past
  // kMaxWaiting (seconds of the line, which no program that reads its
  // terminal leaves) they are dropped, as a serial port's overrun drops
  // what its program does not read.
  static constexpr std::size_t kMaxWaiting = 65536;
  std::uint64_t dropped_count() const { return dropped_; }

 private:
  void flush();

  int master_;
  std::function<void()> after_read_;
  // Up to a few milliseconds of the line's bytes: the serial host takes them
  // one at a time, the rest waits in the pty.
  std::uint8_t in_[64];
  std::size_t in_pos_ = 0, in_len_ = 0;
  bool master_empty_ = false;   // the last read found nothing: wait for pump()
  bool found_nothing_ = false;  // the same, until a read finds something
  bool input_closed_ = false;
  std::vector<std::uint8_t> out_;
  std::size_t out_pos_ = 0;
  std::uint64_t read_ = 0, written_ = 0, dropped_ = 0;
};

}  // namespace scanline
