#include "board/debug/gdb_stub.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "board/format.hpp"
#include "board/memory_map.hpp"

namespace board {

namespace {

using gdb::Request;

// Register numbers as the target description gives them: r0-r12, sp, lr, pc,
// then xPSR at 25 (where GDB's own M-profile description has it) and the
// system registers after it. 'g' carries them in this order.
constexpr unsigned kXpsr = 25, kMsp = 26, kPsp = 27, kPrimask = 28, kControl = 29;
constexpr unsigned kRegisterOrder[] = {0,  1,  2,  3,  4,  5,     6,    7,    8,        9,       10,
                                       11, 12, 13, 14, 15, kXpsr, kMsp, kPsp, kPrimask, kControl};

constexpr const char* kTargetXml =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
    "<target version=\"1.0\">\n"
    "  <architecture>arm</architecture>\n"
    "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n"
    "    <reg name=\"r0\" bitsize=\"32\" regnum=\"0\"/>\n"
    "    <reg name=\"r1\" bitsize=\"32\"/>\n"
    "    <reg name=\"r2\" bitsize=\"32\"/>\n"
    "    <reg name=\"r3\" bitsize=\"32\"/>\n"
    "    <reg name=\"r4\" bitsize=\"32\"/>\n"
    "    <reg name=\"r5\" bitsize=\"32\"/>\n"
    "    <reg name=\"r6\" bitsize=\"32\"/>\n"
    "    <reg name=\"r7\" bitsize=\"32\"/>\n"
    "    <reg name=\"r8\" bitsize=\"32\"/>\n"
    "    <reg name=\"r9\" bitsize=\"32\"/>\n"
    "    <reg name=\"r10\" bitsize=\"32\"/>\n"
    "    <reg name=\"r11\" bitsize=\"32\"/>\n"
    "    <reg name=\"r12\" bitsize=\"32\"/>\n"
    "    <reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n"
    "    <reg name=\"lr\" bitsize=\"32\"/>\n"
    "    <reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n"
    "    <reg name=\"xpsr\" bitsize=\"32\" regnum=\"25\"/>\n"
    "  </feature>\n"
    "  <feature name=\"org.gnu.gdb.arm.m-system\">\n"
    "    <reg name=\"msp\" bitsize=\"32\" regnum=\"26\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"psp\" bitsize=\"32\" regnum=\"27\" type=\"data_ptr\" group=\"system\"/>\n"
    "    <reg name=\"primask\" bitsize=\"32\" regnum=\"28\" type=\"int\" group=\"system\"/>\n"
    "    <reg name=\"control\" bitsize=\"32\" regnum=\"29\" type=\"int\" group=\"system\"/>\n"
    "  </feature>\n"
    "</target>\n";

// The memory GDB may reach, for `load` above all: GDB programs what lies in
// flash with vFlash packets, one erase block (a page) at a time, and
// refuses an address outside every region on its own.
const std::string& memory_map_xml() {
  const auto region = [](const char* type, std::uint32_t start, std::uint32_t length, const std::string& inside = {}) {
    return format_text("  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\">%s</memory>\n", type, start, length,
                       inside.c_str());
  };
  static const std::string xml =
      std::string(
          "<?xml version=\"1.0\"?>\n"
          "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
          "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
          "<memory-map>\n") +
      region("rom", kFlashAliasBase, kFlashSize) +
      region("flash", kFlashBase, kFlashSize,
             format_text("\n    <property name=\"blocksize\">0x%x</property>\n  ", kFlashPageSize)) +
      region("ram", kSramBase, kSramSize) + region("ram", kPeripheralBase, kPeripheralEnd - kPeripheralBase) +
      region("ram", kSystemControlBase, kSystemControlSize) + "</memory-map>\n";
  return xml;
}

// A part of `document` for a qXfer read: 'm' and more to come, or 'l' and the last.
std::string xfer(const std::string& document, std::uint32_t offset, std::uint32_t length) {
  if (offset >= document.size()) return "l";
  const std::string part = document.substr(offset, length);
  return (offset + part.size() >= document.size() ? "l" : "m") + part;
}

constexpr const char* kStopped = "T05thread:1;";      // SIGTRAP: breakpoint, step
constexpr const char* kInterrupted = "T02thread:1;";  // SIGINT: Ctrl-C
constexpr const char* kFaulted = "T0bthread:1;";      // SIGSEGV: a handler that spins, a lock-up

// The access width for the bytes at `address`: words and halfwords where
// aligned, as the core would reach a register.
unsigned chunk(std::uint32_t address, std::uint32_t left) {
  if (address % 4 == 0 && left >= 4) return 4;
  if (address % 2 == 0 && left >= 2) return 2;
  return 1;
}

}  // namespace

GdbStub::GdbStub(Board& board, const GdbOptions& options) : board_(board), reset_([this] { board_.system_reset(); }) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(options.port);
  if (::inet_pton(AF_INET, options.host.c_str(), &a.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: '" + options.host + "'");
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 1) != 0) {
    const std::string why = std::strerror(errno);
    ::close(listen_);
    throw std::runtime_error("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " + why);
  }
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

GdbStub::~GdbStub() {
  if (attached() && after_ == After::Resume) send_packet("W00");  // the run ended under the client
  if (client_ >= 0) drop_client();
  ::close(listen_);
}

// --- The connection -------------------------------------------------------------

bool GdbStub::accept_client() {
  // A client that has just closed its connection is gone, even where its
  // close and the next client's connect arrive at one look: the new one is
  // not turned away for it.
  if (client_ >= 0 && client_closed()) drop_client();
  const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return false;
  if (client_ >= 0) {  // one client at a time
    ::close(fd);
    return false;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // many small packets, each waited for
  client_ = fd;
  reader_ = gdb::PacketReader{};
  last_sent_.clear();
  attach();
  return true;
}

bool GdbStub::client_closed() const {
  pollfd p{client_, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

void GdbStub::attach() {
  attached_ = true;
  board_.core().set_halt_on_bkpt(true);
  last_stop_ = kStopped;
}

void GdbStub::detach() {
  Core& core = board_.core();
  for (std::uint32_t a : breakpoints_) core.remove_breakpoint(a);
  breakpoints_.clear();
  for (const Watch& w : watches_) core.remove_watchpoint(w.address, w.length, w.kind);
  watches_.clear();
  core.take_watch_hit();
  core.set_halt_on_bkpt(false);
  // A load the client left without its vFlashDone goes with it: the next
  // client's would program these bytes with its own.
  load_.reset();
  attached_ = false;
}

void GdbStub::drop_client() {
  detach();
  ::close(client_);
  client_ = -1;
  after_ = After::Serve;
}

int GdbStub::wait(pollfd* fds, nfds_t count) {
  for (;;) {
    if (ending_) return -1;
    const int n = ::poll(fds, count, idle_ ? kIdleEveryMs : -1);
    // A signal landed in the poll: the idle work hears of it at once.
    if (n > 0 || (n < 0 && errno != EINTR)) return n;
    if (idle_ && idle_()) {
      ending_ = true;
      return -1;
    }
  }
}

bool GdbStub::ending() {
  if (ending_ || !idle_) return ending_;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_idle_ < std::chrono::milliseconds(kIdleEveryMs)) return false;
  last_idle_ = now;
  return ending_ = idle_();
}

bool GdbStub::receive(bool block) {
  pollfd p[2] = {{client_, POLLIN, 0}, {listen_, POLLIN, 0}};
  const int n = block ? wait(p, 2) : ::poll(p, 2, 0);
  if (ending_) return false;
  if (n < 0) return errno == EINTR;
  // The client first: where it closed and a new one connects at one look,
  // the close is read before the new one is taken.
  if (p[0].revents) {
    char buf[4096];
    const ssize_t got = ::recv(client_, buf, sizeof buf, 0);
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) return false;
    if (got > 0) reader_.feed(std::string_view(buf, static_cast<std::size_t>(got)));
  }
  if (p[1].revents) accept_client();  // turns a second client away
  return true;
}

// The client's socket does not block: a client that stops reading holds the
// board only as long as nothing asks the run to end.
void GdbStub::send_raw(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      pollfd p{client_, POLLOUT, 0};
      if (wait(&p, 1) >= 0 || !ending_) continue;
    }
    return;  // gone, or the run ends: the next receive finds out and detaches
  }
}

void GdbStub::send_packet(const std::string& payload) {
  last_sent_ = gdb::frame(payload);
  send_raw(last_sent_);
}

// --- Run control ------------------------------------------------------------------

void GdbStub::wait_for_client() {
  released_ = false;
  while (!released_ && !killed_ && !ending_) {
    while (client_ < 0) {
      pollfd p{listen_, POLLIN, 0};
      if (wait(&p, 1) < 0 && ending_) return;
      accept_client();
    }
    halted();
  }
}

bool GdbStub::interrupted() {
  if (!receive(false)) {
    drop_client();
    return false;
  }
  bool stop = false;
  while (reader_.pending()) {
    const gdb::Incoming in = *reader_.next();
    if (in.kind == gdb::Incoming::Kind::Interrupt) stop = true;
    if (in.kind == gdb::Incoming::Kind::Packet) {
      // Only Ctrl-C is due while the board runs; anything else is answered
      // as if halted, which it is for as long as the answer takes.
      send_raw("+");
      if (auto reply = serve(in.payload)) send_packet(*reply);
    }
  }
  return stop;
}

RunResult GdbStub::after_slice(const RunResult& r) {
  bool ours = false;
  if (client_ < 0) {
    if (!accept_client()) return r;
    halted();  // a new client finds the board halted; its '?' asks why
    ours = true;
  } else {
    if (!attached_) {
      if (!receive(false)) {
        drop_client();
        return r;
      }
      while (reader_.pending() && !attached_) {
        const gdb::Incoming in = *reader_.next();
        if (in.kind != gdb::Incoming::Kind::Packet) continue;
        send_raw("+");
        if (auto reply = serve(in.payload)) send_packet(*reply);
      }
      if (attached_) {
        halted();
        ours = true;
      }
    } else {
      std::optional<std::string> stop;
      Core& core = board_.core();
      if (core.watch_hit_pending() || r.reason == StopReason::Breakpoint || r.reason == StopReason::Fault ||
          r.reason == StopReason::Lockup)
        stop = stop_reply_for(r);
      else if (interrupted())
        stop = kInterrupted;
      if (stop && attached()) {
        last_stop_ = *stop;
        send_packet(*stop);
        halted();
        ours = true;
      }
    }
  }
  if (killed_) return RunResult{StopReason::Requested, "killed from GDB"};
  return ours ? RunResult{} : r;
}

void GdbStub::halted() {
  after_ = After::Serve;
  while (after_ == After::Serve) {
    std::optional<gdb::Incoming> in = reader_.next();
    if (!in) {
      if (!receive(true)) {
        drop_client();
        return;
      }
      continue;
    }
    switch (in->kind) {
      case gdb::Incoming::Kind::Ack:
      case gdb::Incoming::Kind::Interrupt:  // already halted
        break;
      case gdb::Incoming::Kind::Nack:
        send_raw(last_sent_);
        break;
      case gdb::Incoming::Kind::BadPacket:
        send_raw("-");
        break;
      case gdb::Incoming::Kind::Packet:
        send_raw("+");
        if (auto reply = serve(in->payload)) send_packet(*reply);
        break;
    }
  }
  if (after_ == After::Detach) detach();
}

std::string GdbStub::stop_reply_for(const RunResult& r) {
  if (const auto hit = board_.core().take_watch_hit()) {
    const char* kind = hit->kind == WatchKind::Write ? "watch" : hit->kind == WatchKind::Read ? "rwatch" : "awatch";
    return format_text("T05%s:%x;thread:1;", kind, hit->address);
  }
  if (r.reason == StopReason::Fault || r.reason == StopReason::Lockup) return kFaulted;
  return kStopped;
}

std::string GdbStub::step() {
  Core& core = board_.core();
  const std::uint32_t pc = core.pc();
  const Cycles start = core.cycles();
  RunResult r = board_.run_until(board_.clock().time_of(start + 1));
  // A breakpoint where the step starts stops it before anything ran; the
  // second try executes the instruction under it.
  if (r.reason == StopReason::Breakpoint && core.pc() == pc && core.cycles() == start)
    r = board_.run_until(board_.clock().time_of(start + 1));
  // Asleep: on to the event that wakes the core, and the entry it takes.
  while (r.ok() && core.sleeping() && attached() && !interrupted() && !ending()) {
    const Time next = std::min(board_.scheduler().next_due(), board_.now() + kMillisecond);
    r = board_.run_until(std::max(next, board_.clock().time_of(core.cycles() + 1)));
    if (r.ok() && core.sleeping()) r = board_.run_until(board_.clock().time_of(core.cycles() + 1));
  }
  return last_stop_ = stop_reply_for(r);
}

// --- Requests ------------------------------------------------------------------------

std::optional<std::string> GdbStub::serve(std::string_view payload) {
  const std::optional<Request> parsed = gdb::parse_request(payload);
  if (!parsed) return "E01";
  const Request& r = *parsed;
  Core& core = board_.core();
  switch (r.op) {
    case Request::Op::Unsupported:
      return "";
    case Request::Op::StopReason:
      return attached_ ? last_stop_ : "W00";
    case Request::Op::ExtendedMode:
    case Request::Op::SetThread:
    case Request::Op::ThreadAlive:
    case Request::Op::Symbol:
      return "OK";
    case Request::Op::Attach:
      attach();
      return last_stop_;
    case Request::Op::ReadRegisters:
      return read_registers();
    case Request::Op::WriteRegisters: {
      for (std::size_t i = 0; i + 4 <= r.data.size() && i / 4 < std::size(kRegisterOrder); i += 4)
        write_register(kRegisterOrder[i / 4], load_le(r.data.data() + i, 4));
      return "OK";
    }
    case Request::Op::ReadRegister: {
      const auto v = read_register(r.reg);
      return v ? gdb::le32_hex(*v) : "E01";
    }
    case Request::Op::WriteRegister:
      return write_register(r.reg, load_le(r.data.data(), 4)) ? "OK" : "E01";
    case Request::Op::ReadMemory:
      return read_memory(r.address, r.length);
    case Request::Op::WriteMemory:
      return write_memory(r.address, r.data) ? "OK" : "E01";
    case Request::Op::Continue:
      if (!attached_) return "E01";
      if (r.has_address) core.set_pc(r.address);
      after_ = After::Resume;
      released_ = true;
      return std::nullopt;
    case Request::Op::Step:
      if (!attached_) return "E01";
      if (r.has_address) core.set_pc(r.address);
      released_ = true;
      return step();
    case Request::Op::VContQuery:
      return "vCont;c;C;s;S";
    case Request::Op::InsertPoint:
      return point(r, true);
    case Request::Op::RemovePoint:
      return point(r, false);
    case Request::Op::Kill:
      killed_ = true;
      after_ = After::Kill;
      if (payload.starts_with("vKill")) return "OK";
      return std::nullopt;
    case Request::Op::Detach:
      after_ = After::Detach;
      if (!attached_) detach();
      return "OK";
    case Request::Op::Supported:
      return "PacketSize=" + format_text("%zx", gdb::kMaxPacket) +
             ";qXfer:features:read+;qXfer:memory-map:read+;vContSupported+";
    case Request::Op::ReadFeatures:
      if (r.text != "target.xml") return "E00";
      return xfer(kTargetXml, r.offset, r.length);
    case Request::Op::ReadMemoryMap:
      return xfer(memory_map_xml(), r.offset, r.length);
    case Request::Op::FlashErase:
      return flash_erase(r);
    case Request::Op::FlashWrite:
      return flash_write(r);
    case Request::Op::FlashDone:
      return flash_done();
    case Request::Op::MonitorCommand:
      return monitor(r.text);
    case Request::Op::CurrentThread:
      return "QC1";
    case Request::Op::FirstThreadInfo:
      return "m1";
    case Request::Op::NextThreadInfo:
      return "l";
    case Request::Op::Attached:
      return "1";
  }
  return "";
}

std::optional<std::uint32_t> GdbStub::read_register(unsigned n) const {
  const Core& c = board_.core();
  if (n < 16) return c.reg(n);
  switch (n) {
    case kXpsr:
      return c.xpsr();
    case kMsp:
      return c.msp();
    case kPsp:
      return c.psp();
    case kPrimask:
      return c.primask() ? 1u : 0u;
    case kControl:
      return c.control();
    default:
      return std::nullopt;
  }
}

std::string GdbStub::read_registers() const {
  std::string s;
  for (unsigned n : kRegisterOrder) s += gdb::le32_hex(*read_register(n));
  return s;
}

bool GdbStub::write_register(unsigned n, std::uint32_t v) {
  Core& c = board_.core();
  if (n < 16) {
    c.set_reg(n, v);
    return true;
  }
  switch (n) {
    case kXpsr:
      c.set_xpsr(v);
      return true;
    case kMsp:
      c.set_msp(v);
      return true;
    case kPsp:
      c.set_psp(v);
      return true;
    case kPrimask:
      c.set_primask(v & 1);
      return true;
    case kControl:
      c.set_control(v);
      return true;
    default:
      return false;
  }
}

std::string GdbStub::read_memory(std::uint32_t address, std::uint32_t length) {
  if (length > gdb::kMaxPacket / 2) length = gdb::kMaxPacket / 2;  // the reply must fit a packet
  std::vector<std::uint8_t> bytes;
  for (std::uint32_t left = length; left > 0;) {
    const unsigned size = chunk(address, left);
    std::uint32_t v = 0;
    if (!board_.bus().peek(address, size, v)) break;
    bytes.resize(bytes.size() + size);
    store_le(bytes.data() + bytes.size() - size, size, v);
    address += size;
    left -= size;
  }
  // A part that could be read is the answer; nothing at all is an error.
  if (bytes.empty() && length > 0) return "E01";
  return gdb::to_hex(bytes.data(), bytes.size());
}

bool GdbStub::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  for (std::uint32_t i = 0; i < data.size();) {
    const unsigned size = chunk(address + i, static_cast<std::uint32_t>(data.size()) - i);
    if (!board_.bus().poke(address + i, size, load_le(data.data() + i, size))) return false;
    i += size;
  }
  return true;
}

std::string GdbStub::point(const Request& r, bool insert) {
  Core& core = board_.core();
  if (r.reg <= 1) {  // software and hardware breakpoints alike: the core's own
    std::uint16_t hw = 0;
    if (!core.read_code(r.address & ~1u, hw)) return "E01";
    const std::uint32_t a = r.address & ~1u;
    const auto at = std::find(breakpoints_.begin(), breakpoints_.end(), a);
    if (insert && at == breakpoints_.end()) {
      core.add_breakpoint(a);
      breakpoints_.push_back(a);
    } else if (!insert && at != breakpoints_.end()) {
      core.remove_breakpoint(a);
      breakpoints_.erase(at);
    }
    return "OK";
  }
  const WatchKind kind = r.reg == 2 ? WatchKind::Write : r.reg == 3 ? WatchKind::Read : WatchKind::Access;
  // One watch however often it is asked for, as one breakpoint: the core
  // checks every data access against each watch it has.
  const auto at = std::find_if(watches_.begin(), watches_.end(), [&](const Watch& w) {
    return w.address == r.address && w.length == r.length && w.kind == kind;
  });
  if (!insert) {
    if (at != watches_.end()) {
      core.remove_watchpoint(at->address, at->length, at->kind);
      watches_.erase(at);
    }
    return "OK";
  }
  if (at != watches_.end()) return "OK";
  if (!core.add_watchpoint(r.address, r.length, kind)) return "E01";  // SRAM only
  watches_.push_back({r.address, r.length, kind});
  return "OK";
}

std::string GdbStub::monitor(const std::string& command) {
  const auto say = [this](const std::string& text) { send_packet("O" + gdb::to_hex(text)); };
  if (command == "reset halt" || command == "reset" || command == "reset init") {
    reset_();
    last_stop_ = kStopped;
    say("the chip is reset and halted at its reset vector" +
        std::string(command == "reset" ? "; it runs when GDB continues" : "") + "\n");
    return "OK";
  }
  if (command == "halt") return "OK";
  if (command == "help") {
    say("monitor reset halt | reset: the chip's reset, halted at the reset vector until GDB continues\n");
    return "OK";
  }
  say("unknown monitor command '" + command + "' (try monitor help)\n");
  return "E01";
}

// --- Loading -------------------------------------------------------------------------

std::string GdbStub::flash_erase(const Request& r) {
  const std::uint32_t offset = r.address - kFlashBase;
  if (r.address < kFlashBase || offset >= kFlashSize || r.length > kFlashSize - offset ||
      offset % kFlashPageSize != 0 || r.length % kFlashPageSize != 0)
    return "E01";
  for (std::uint32_t page = offset / kFlashPageSize; page < (offset + r.length) / kFlashPageSize; ++page)
    board_.bus().erase_flash_page(page);
  return "OK";
}

std::string GdbStub::flash_write(const Request& r) {
  const std::uint32_t offset = r.address - kFlashBase;
  if (r.address < kFlashBase || offset >= kFlashSize || r.data.size() > kFlashSize - offset) return "E.memtype";
  if (!load_) load_ = FlashLoad{std::vector<std::uint8_t>(kFlashSize, 0xFF), std::vector<bool>(kFlashSize, false)};
  for (std::size_t i = 0; i < r.data.size(); ++i) {
    load_->bytes[offset + i] = r.data[i];
    load_->written[offset + i] = true;
  }
  return "OK";
}

std::string GdbStub::flash_done() {
  if (!load_) return "OK";
  const FlashLoad load = std::move(*load_);
  load_.reset();
  bool ok = true;
  for (std::uint32_t at = 0; at < kFlashSize; at += 2)
    if (load.written[at] || load.written[at + 1])
      ok = board_.bus().program_flash_halfword(at, static_cast<std::uint16_t>(load_le(&load.bytes[at], 2))) && ok;
  if (!ok) return "E01";
  if (loaded_) loaded_();
  return "OK";
}

}  // namespace board
