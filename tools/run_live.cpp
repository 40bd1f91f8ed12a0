#include "tools/run_live.hpp"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/output_file.hpp"
#include "tools/cli.hpp"

namespace scanline {

namespace {

// After its command has exited, the pty is read until the line has taken
// every byte read and the master has had nothing more for this long of the
// wall clock: the kernel hands a pty's bytes over a moment after they were
// written. The line takes them at its own speed (at 9600 baud the 64 bytes
// read at a time last 67 ms), so only a line left waiting counts.
constexpr double kDrainIdle = 0.05;
// Bounded, for a command that left something behind still writing: this much
// of the board's time after the exit, in which the line carries what a pty
// holds (4 KB) even at 9600 baud.
constexpr board::Time kDrainMost = 5 * board::kSecond;

bool is_standard(std::FILE* f) { return f == stdout || f == stderr; }

std::FILE* open_output(const std::string& path, std::string& error) {
  if (path.empty()) return nullptr;
  if (std::FILE* standard = standard_stream_at(path)) return standard;
  std::FILE* f = std::fopen(path.c_str(), "wbe");  // close-on-exec: never the pty command's
  if (!f) error = cannot_write(path, std::strerror(errno));
  return f;
}

}  // namespace

LiveRun::LiveRun(LiveOptions options) : o_(std::move(options)) {}

LiveRun::~LiveRun() {
  for (std::FILE* f : {serial_out_, record_})
    if (f && !is_standard(f)) std::fclose(f);
}

bool LiveRun::start(board::bench::Rig& rig, const std::string& queued, board::SerialHost::Source source,
                    std::string& error) {
  rig_ = &rig;
  if (!o_.serial_out.empty() && !(serial_out_ = open_output(o_.serial_out, error))) return false;
  if (!o_.record_input.empty() && !(record_ = open_output(o_.record_input, error))) return false;
  for (const char c : queued) record(static_cast<std::uint8_t>(c));

  if (o_.pty) {
    if (!pty_.open(rig.serial().baud(), error)) return false;
    std::printf("scanline run: serial line on %s\n", pty_.slave_path().c_str());
    std::fflush(stdout);
    if (!o_.command.empty()) {
      std::vector<std::pair<std::string, std::string>> env = {{"TERM", "scanline"}};
      // The C locale, ASCII only: the terminal has no UTF-8, and an é, a dash
      // or a bullet a program sends in it lands as two or three inverse glyphs.
      if (!o_.keep_locale) env.emplace_back("LC_ALL", "C");
      // The build tree's compiled entry, so that it works without installing it.
      const std::string terminfo = cli::beside_executable("terminfo");
      if (cli::file_exists(terminfo + "/s/scanline")) env.emplace_back("TERMINFO", terminfo);
      if (!pty_.run(o_.command, env, error)) return false;
    }
    link_ = std::make_unique<PtyLink>(pty_.master());
    link_->after_read([this] { follow_line_settings(); });
    source = [this] { return link_->next(); };
  }
  if (source && record_) {
    source = [this, inner = std::move(source)] {
      const int b = inner();
      if (b >= 0) record(static_cast<std::uint8_t>(b));
      return b;
    };
  }
  if (source) rig.serial().set_source(std::move(source));
  rig.serial().on_received([this](std::uint8_t b, board::Time) {
    if (link_) link_->from_terminal(b);
    if (serial_out_ && std::fputc(b, serial_out_) == EOF && !serial_out_errno_) serial_out_errno_ = errno;
  });

  if (o_.realtime) pacer_.emplace(rig.board().now());
  return true;
}

// The serial host puts on the wire what the program on the pty set its line
// to, so that a program at another speed or parity than the terminal's
// garbles bytes as on a real line. A Linux pty holds no parity (its driver
// clears PARENB whoever sets it), so while the chip's ROM bootloader has the
// line the host gives it the even parity it talks, as stm32flash sets a real
// port (on a pty, `-m 8n1` gets stm32flash past its own check of the flags).
void LiveRun::follow_line_settings() {
  board::SerialFormat f = pty_.line_format();
  if (const board::SystemMemory* rom = rig_->chip().system_memory(); rom && rom->running())
    f.parity = board::SerialFormat::Parity::Even;
  if (f != rig_->serial().format()) rig_->serial().set_format(f);
}

void LiveRun::record(std::uint8_t byte) {
  if (record_ && std::fputc(byte, record_) == EOF && !record_errno_) record_errno_ = errno;
}

void LiveRun::slice() {
  board::bench::Rig& rig = *rig_;
  if (link_) {
    follow_line_settings();
    link_->pump();
    // Once the command has gone, what it wrote is read to its end.
    if (!o_.command.empty() && !command_ended_ && pty_.exit_status()) {
      const int status = *pty_.exit_status();
      command_ended_ = describe_exit(status);
      command_ok_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      exited_at_ = rig.board().now();
      last_read_at_ = steady_wall_clock().now();
    } else if (command_ended_ && !link_->input_closed()) {
      const double now = steady_wall_clock().now();
      if (!link_->starved()) {
        last_read_at_ = now;
      } else if (now - last_read_at_ >= kDrainIdle) {
        link_->close_input();
      }
      if (rig.board().now() - exited_at_ >= kDrainMost) link_->close_input();
    }
  }
  // Written out every slice, so that a reader of the file sees the bytes as
  // they come.
  if (serial_out_ && std::fflush(serial_out_) != 0 && !serial_out_errno_) serial_out_errno_ = errno;
  if (record_ && std::fflush(record_) != 0 && !record_errno_) record_errno_ = errno;
  if (pacer_ && pacer_->pace(rig.board().now()))
    std::fprintf(stderr,
                 "scanline run: the host cannot keep up with real time (%.0f ms behind at %.3f s); "
                 "the board runs as fast as it can\n",
                 1000 * pacer_->worst_lag(), board::to_seconds(rig.board().now()));
}

bool LiveRun::ends_by_itself(std::uint64_t frames, double seconds) const {
  return o_.pty && (!o_.command.empty() || (frames == 0 && seconds <= 0));
}

board::RunResult LiveRun::run(double seconds, const std::function<bool()>& tick) {
  const board::Time limit =
      seconds > 0 ? static_cast<board::Time>(seconds * static_cast<double>(board::kSecond)) : board::kNever;
  return rig_->run_until(limit, [&] { return tick() || command_gone(); });
}

bool LiveRun::command_gone() const { return link_ && command_ended_ && link_->input_closed(); }

board::bench::RunStop LiveRun::command_stop() const {
  return board::bench::RunStop::command_exited(o_.command.empty() ? "" : o_.command[0], command_ended_.value_or(""));
}

std::optional<LiveRun::Failed> LiveRun::failed_stream() const {
  if (serial_out_errno_) return Failed{o_.serial_out, serial_out_errno_};
  if (record_errno_) return Failed{o_.record_input, record_errno_};
  return std::nullopt;
}

void LiveRun::close_stream(std::FILE*& f, int& failed_errno, const std::string& path) {
  if (!f) return;
  int& why = failed_errno;  // kept, for failed_stream()
  if ((std::fflush(f) != 0 || std::ferror(f)) && !why) why = errno ? errno : EIO;
  if (!is_standard(f) && std::fclose(f) != 0 && !why) why = errno;
  f = nullptr;
  if (why && write_error_.empty()) write_error_ = cannot_write(path, std::strerror(why));
}

void LiveRun::finish(board::bench::RunReport& report) {
  // The input file went into the record when it was queued; what the run did
  // not get to send comes out again.
  // (A pipe or a terminal cannot be cut: there it stays as queued; nor is
  // the standard output, which holds more than the record.)
  if (record_ && !is_standard(record_) && std::fflush(record_) == 0 &&
      ::ftruncate(::fileno(record_), static_cast<off_t>(rig_->serial().sent())) != 0 && errno != EINVAL &&
      !record_errno_)
    record_errno_ = errno;
  close_stream(serial_out_, serial_out_errno_, o_.serial_out);
  close_stream(record_, record_errno_, o_.record_input);
  if (pacer_) {
    board::bench::RunReport::RealTime rt;
    rt.worst_lag_seconds = pacer_->worst_lag();
    if (pacer_->behind_since() != board::kNever) rt.behind_from = board::to_seconds(pacer_->behind_since());
    report.realtime = rt;
  }
  if (o_.pty) {
    const bool hung_up = !o_.command.empty() && !command_ended_;
    if (hung_up) {
      pty_.hang_up();
      if (const auto status = pty_.exit_status())
        command_ended_ = "was hung up at the end of the run and " + describe_exit(*status);
    }
    report.pty = board::bench::RunReport::Pty{pty_.slave_path(),
                                              o_.command,
                                              command_ended_.value_or(""),
                                              command_ok_,
                                              hung_up,
                                              link_ ? link_->read_count() : 0,
                                              link_ ? link_->written_count() : 0,
                                              link_ ? link_->dropped_count() : 0};
  }
  report.findings = board::bench::findings(report);
}

}  // namespace scanline
