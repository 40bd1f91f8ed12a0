// A GDB remote stub for the board's core, on a TCP socket: gdb-multiarch's
// `target extended-remote` attaches to a running board as it does to a
// Cortex-M0 behind a debug probe.
//
//   board::GdbStub stub(board, {"127.0.0.1", 3333});
//   stub.wait_for_client();                    // halted at the reset vector until GDB continues
//   ... after every slice of the run:
//   result = stub.after_slice(result);
//
// Run control. The board runs in slices (a millisecond of its time); between
// them the stub looks at the socket without blocking, for a new client (which
// halts the board, as a probe's attach does) or for Ctrl-C. While halted it
// serves the client and nothing else runs: the core, the peripherals and the
// devices on the pins all wait, and see no gap when the run goes on.
// Breakpoints (Z0/Z1) are the core's own, never written into the image;
// watchpoints (Z2 write, Z3 read, Z4 access) watch the core's data accesses
// to SRAM. A step executes one instruction, or takes the exception that is
// pending (the step ends on the handler's first instruction, as the core's
// halting step does with interrupts unmasked); a step that puts the core to
// sleep goes on until it wakes.
//
// Loading. The stub describes the memory to GDB (qXfer:memory-map: the flash
// in its 1 KB pages, RAM, the peripherals and the system control space), so
// that `load` erases and programs the flash with vFlashErase, vFlashWrite and
// vFlashDone: pages erased at once, the bytes kept until vFlashDone and then
// programmed halfword by halfword as the chip's flash interface programs them
// (a halfword that is not erased is refused, and the load fails).
//
// Debug accesses. Memory is read and written through the bus. A read of a
// peripheral register gives its value without the read's side effect (USART
// RDR keeps RXNE, SPI DR keeps its byte): GDB reads memory on its own
// account (unwinding, displays), and a read that swallowed a received byte
// would change the run behind the user's back. Writes are the core's writes,
// side effects and all. Flash is not written but by a load, nor blocks the
// board does not model: those accesses get E01, as an address off the memory
// map does.
//
// --gdb-wait (wait_for_client) holds the board until a client continues or
// steps it: a connection that closes without (a port probe, a GDB that only
// looked) leaves it waiting at the reset vector for the next.
//
// One client at a time: a second connection is closed at once (a client
// that closed its connection as the next one came is gone first). A dropped
// connection detaches (points and an unfinished load dropped, the board runs
// on); bad packets get a '-' and the client sends them again; a malformed
// request gets E01. The same breakpoint or watchpoint asked for twice is one.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "board/board.hpp"
#include "board/debug/gdb_packet.hpp"

namespace board {

struct GdbOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port, see GdbStub::port()
};

class GdbStub {
 public:
  // Listens at once. Throws std::runtime_error if the address cannot be had.
  GdbStub(Board& board, const GdbOptions& options);
  ~GdbStub();
  GdbStub(const GdbStub&) = delete;
  GdbStub& operator=(const GdbStub&) = delete;

  std::uint16_t port() const { return port_; }
  // What `monitor reset` does; by default the chip's reset (Board::system_reset).
  void on_reset(std::function<void()> f) { reset_ = std::move(f); }

  // The host's own work that must not wait while the board is held (a
  // window's events, its redraws, a signal that ends the run): called every
  // kIdleEveryMs of wall time while the stub waits for a client, serves a
  // halted board, waits for a client to take what it sent or steps a
  // sleeping core, and at once when a signal lands in a wait. True asks the
  // run to end: the stub stops waiting, drops its client, and the board goes
  // on to the caller's next look at the slice, where it ends the run.
  static constexpr int kIdleEveryMs = 20;
  void on_idle(std::function<bool()> f) { idle_ = std::move(f); }
  // Called when a load has programmed the flash (vFlashDone), on the halted
  // board: whoever knows the image can look at what it is now.
  void on_flash_loaded(std::function<void()> f) { loaded_ = std::move(f); }

  // Blocks until a client has attached and continued or stepped the board
  // (or the idle work asked the run to end, or the client killed the run).
  void wait_for_client();

  // After a slice of the run that ended with `r`: serves the client while it
  // keeps the board halted. The stub's own stops (breakpoints, watchpoints,
  // Ctrl-C) come back as an ordinary slice end; a kill from the client as a
  // stop with its message; anything else as it was.
  RunResult after_slice(const RunResult& r);
  // A client is attached (connected and not detached).
  bool attached() const { return client_ >= 0 && attached_; }

  // Serves one request on a halted board: the reply, or nullopt where none
  // is due now (a resume, a kill). Exposed for the protocol's tests.
  std::optional<std::string> serve(std::string_view payload);

 private:
  enum class After : std::uint8_t { Serve, Resume, Detach, Kill };

  bool accept_client();
  bool client_closed() const;
  void drop_client();
  // BKPT halts while attached; a new attach reports a plain stop.
  void attach();
  void detach();
  // Reads what the client sent; false when the connection is gone, or when,
  // blocking, the idle work asked the run to end.
  bool receive(bool block);
  // Waits up to kIdleEveryMs (or for good without idle work) for `fds`; runs
  // the idle work when nothing came. poll's result, or -1 with `ending_` set.
  int wait(pollfd* fds, nfds_t count);
  // The idle work asked the run to end; asked at most every kIdleEveryMs of
  // wall time, for loops that run the board (a step that sleeps).
  bool ending();
  void send_packet(const std::string& payload);
  void send_raw(const std::string& bytes);
  // Serves the client until it resumes, detaches, kills or goes.
  void halted();
  std::string step();
  std::string stop_reply();
  std::string stop_reply_for(const RunResult& r);
  bool interrupted();

  std::string read_registers() const;
  std::optional<std::uint32_t> read_register(unsigned n) const;
  bool write_register(unsigned n, std::uint32_t v);
  std::string read_memory(std::uint32_t address, std::uint32_t length);
  bool write_memory(std::uint32_t address, const std::vector<std::uint8_t>& data);
  std::string point(const gdb::Request& r, bool insert);
  std::string monitor(const std::string& command);
  std::string flash_erase(const gdb::Request& r);
  std::string flash_write(const gdb::Request& r);
  std::string flash_done();

  Board& board_;
  std::function<void()> reset_;
  std::function<bool()> idle_;
  bool ending_ = false;  // the idle work asked the run to end
  std::chrono::steady_clock::time_point last_idle_{};
  int listen_ = -1, client_ = -1;
  std::uint16_t port_ = 0;
  bool attached_ = false;
  gdb::PacketReader reader_;
  std::string last_sent_;
  std::string last_stop_ = "S05";
  After after_ = After::Serve;
  bool killed_ = false;
  bool released_ = false;  // a continue or a step since wait_for_client began
  // The bytes of a load until vFlashDone, with the offsets they were written
  // at. A write the stub refuses ends the load on GDB's side: it gives up
  // with an error and sends no vFlashDone.
  struct FlashLoad {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> written;
  };
  std::optional<FlashLoad> load_;
  std::function<void()> loaded_;
  std::vector<std::uint32_t> breakpoints_;
  struct Watch {
    std::uint32_t address, length;
    WatchKind kind;
  };
  std::vector<Watch> watches_;
};

}  // namespace board
