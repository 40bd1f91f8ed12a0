// The stub on a socket against a client that misbehaves: damaged and
// malformed packets, addresses off the map, a second client, a dropped
// connection. The board survives each and runs on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "board/debug/gdb_stub.hpp"
#include "tests/board/test_images.hpp"

using namespace board;

namespace {

class Client {
 public:
  explicit Client(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // What arrives until `until` is in it (or a second passes); what is taken
  // is consumed.
  std::string read_until(const std::string& until) {
    for (;;) {
      const auto at = buf_.find(until);
      if (at != std::string::npos) {
        std::string s = buf_.substr(0, at + until.size());
        buf_.erase(0, at + until.size());
        return s;
      }
      if (const std::string gone = receive(1000); !gone.empty()) return gone + " " + buf_;
    }
  }
  // The next packet's payload (acks before it skipped).
  std::string reply() {
    for (;;) {
      const auto start = buf_.find('$');
      const auto end = start == std::string::npos ? start : buf_.find('#', start);
      if (end != std::string::npos && buf_.size() >= end + 3) {
        std::string payload = buf_.substr(start + 1, end - start - 1);
        buf_.erase(0, end + 3);
        return payload;
      }
      if (const std::string gone = receive(2000); !gone.empty()) return gone;
    }
  }
  std::string ask(const std::string& payload) {
    send(gdb::frame(payload));
    return reply();
  }
  // Something has come that is not read yet.
  bool waiting() const {
    pollfd p{fd_, POLLIN, 0};
    return !buf_.empty() || ::poll(&p, 1, 0) > 0;
  }

 private:
  // Waits up to `ms` for more bytes: "" when some came, otherwise "(timeout)"
  // or "(closed)".
  std::string receive(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return "(timeout)";
    char b[4096];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return "(closed)";
    buf_.append(b, static_cast<std::size_t>(n));
    return "";
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// From the wait for a client, runs the board in short slices, counting them,
// until the client detaches; the bound only keeps a broken stub from hanging
// the suite.
void run_while_attached(GdbStub& stub, Board& b, std::atomic<int>& slices) {
  stub.wait_for_client();
  RunResult r;
  for (int i = 0; i < 50'000'000 && r.ok() && stub.attached(); ++i) {
    r = stub.after_slice(b.run_cycles(100));
    ++slices;
  }
}

}  // namespace

TEST(GdbStub, BadInputGetsNacksAndErrorsAndADroppedClientLeavesTheBoardRunning) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  ASSERT_NE(stub.port(), 0);
  std::string bad_checksum, malformed, off_map, flash_write, rest_of_map, unknown, second_client;
  std::thread client([&] {
    Client c(stub.port());
    ASSERT_TRUE(c.connected());
    c.send("$g#00");  // checksum mismatch
    bad_checksum = c.read_until("-");
    malformed = c.ask("mnot-hex,4");
    off_map = c.ask("m30000000,4");
    // Reads that run off the map end where it does.
    rest_of_map = c.ask("m20000ffc,8");
    flash_write = c.ask("M08000000,2:0000");
    unknown = c.ask("qNoSuchThing");
    {
      Client other(stub.port());
      second_client = other.read_until("never");  // closed at once
    }
    c.send("$c#63");
    c.read_until("+");
    c.close();  // dropped while the board runs
  });
  stub.wait_for_client();  // served until the 'c'
  client.join();
  EXPECT_EQ(bad_checksum, "-");
  EXPECT_EQ(malformed, "E01");
  EXPECT_EQ(off_map, "E01");
  EXPECT_EQ(rest_of_map.size(), 8u) << rest_of_map;
  EXPECT_EQ(flash_write, "E01");
  EXPECT_EQ(unknown, "");
  // The stub notices the drop between slices; the board runs on to its end.
  RunResult r;
  for (int i = 0; i < 5 && r.ok(); ++i) r = stub.after_slice(b.run_cycles(1000));
  EXPECT_TRUE(r.ok()) << r.message;
  EXPECT_FALSE(stub.attached());
  EXPECT_NE(second_client.find("(closed)"), std::string::npos) << second_client;
  const Symbol* order = b.symbols().find("order");
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bus().sram() + (order->address - kSramBase)), 5), "ABCDE");
}

TEST(GdbStub, BreakpointsStepsWatchpointsAndRegistersOnTheNestedImage) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  const std::uint32_t irq1 = b.symbols().find("irq1_handler")->address;
  const std::uint32_t order = b.symbols().find("order")->address;
  std::string bp, at_bp, stop1, pc1, watch_stop, step_stop, pc2, g, xpsr, bad_reg, z_off_map;
  std::thread client([&] {
    Client c(stub.port());
    char req[64];
    std::snprintf(req, sizeof req, "Z0,%x,2", irq1);
    bp = c.ask(req);
    std::snprintf(req, sizeof req, "Z2,%x,1", order + 2);  // the third letter: C, from PendSV
    z_off_map = c.ask("Z2,30000000,4");
    c.ask(req);
    c.send(gdb::frame("c"));
    stop1 = c.reply();
    pc1 = c.ask("pf");
    std::snprintf(req, sizeof req, "z0,%x,2", irq1);
    c.ask(req);
    c.send(gdb::frame("c"));
    watch_stop = c.reply();
    step_stop = c.ask("s");
    pc2 = c.ask("pf");
    g = c.ask("g");
    xpsr = c.ask("p19");
    bad_reg = c.ask("p40");
    c.ask("D");
  });
  stub.wait_for_client();
  RunResult r;
  for (int i = 0; i < 20 && r.ok() && stub.attached(); ++i) r = stub.after_slice(b.run_cycles(200));
  client.join();
  EXPECT_EQ(bp, "OK");
  EXPECT_EQ(stop1, "T05thread:1;");
  EXPECT_EQ(z_off_map, "E01");
  EXPECT_EQ(gdb::le32_from_hex(pc1), irq1) << pc1;
  EXPECT_NE(watch_stop.find("T05watch:" +
                            [&] {
                              char h[16];
                              std::snprintf(h, sizeof h, "%x", order + 2);
                              return std::string(h);
                            }()),
            std::string::npos)
      << watch_stop;
  EXPECT_EQ(step_stop, "T05thread:1;");
  EXPECT_EQ(g.size(), 21u * 8);
  EXPECT_EQ(g.substr(15 * 8, 8), pc2);
  EXPECT_EQ(*gdb::le32_from_hex(xpsr) & 0x3F, 14u) << "in PendSV";
  EXPECT_EQ(bad_reg, "E01");
}

// A load as GDB sends it: the memory map, page erases, writes in pieces that
// need not meet on a halfword, and vFlashDone, which programs the flash as
// the chip's flash interface does: a halfword that is not erased is refused
// and fails the load.
TEST(GdbStub, LoadErasesPagesAndProgramsTheFlashAsTheChipDoes) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  int loaded = 0;
  stub.on_flash_loaded([&] { ++loaded; });
  const auto serve = [&](const std::string& p) { return stub.serve(p).value_or("(none)"); };
  EXPECT_NE(serve("qSupported").find("qXfer:memory-map:read+"), std::string::npos);
  const std::string map = serve("qXfer:memory-map:read::0,fff");
  EXPECT_EQ(map.substr(0, 1), "l");
  EXPECT_NE(map.find("<memory type=\"flash\" start=\"0x8000000\" length=\"0x4000\">"), std::string::npos) << map;
  EXPECT_NE(map.find("<property name=\"blocksize\">0x400</property>"), std::string::npos) << map;
  EXPECT_NE(map.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x1000\">"), std::string::npos) << map;

  const struct {
    const char* request;
    const char* reply;
  } refused[] = {
      {"vFlashErase:08000200,400", "E01"},       // not on a page
      {"vFlashErase:08003c00,800", "E01"},       // past the end
      {"vFlashErase:20000000,400", "E01"},       // RAM
      {"vFlashWrite:08004000:ab", "E.memtype"},  // past the end
  };
  for (const auto& c : refused) EXPECT_EQ(serve(c.request), c.reply) << c.request;

  EXPECT_EQ(serve("vFlashErase:08000400,800"), "OK");
  EXPECT_EQ(b.bus().flash()[0x400], 0xFF);
  EXPECT_EQ(b.bus().flash()[0xBFF], 0xFF);
  EXPECT_NE(load_le(b.bus().flash(), 4), 0xFFFF'FFFFu) << "page 0, not erased, keeps the vector table";
  EXPECT_EQ(serve("vFlashWrite:08000400:abc"), "OK");  // ends inside a halfword ...
  EXPECT_EQ(serve("vFlashWrite:08000403:d"), "OK");    // ... which the next piece completes
  EXPECT_EQ(serve("vFlashWrite:08000801:z"), "OK");    // the other byte of its halfword stays erased
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(serve("vFlashDone"), "OK");
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bus().flash() + 0x400), 4), "abcd");
  EXPECT_EQ(load_le(b.bus().flash() + 0x800, 2), 0x7AFFu);
  std::uint32_t word = 0;
  ASSERT_TRUE(b.bus().peek(kFlashBase + 0x400, 4, word));
  EXPECT_EQ(word, 0x64636261u) << "the core sees what was programmed";

  // Without an erase first, the halfwords already programmed are refused.
  EXPECT_EQ(serve("vFlashWrite:08000400:xy"), "OK");
  EXPECT_EQ(serve("vFlashDone"), "E01");
  EXPECT_EQ(loaded, 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bus().flash() + 0x400), 4), "abcd");
}

// A client that goes in the middle of its load (GDB killed, the line cut)
// takes its bytes with it: the next client's vFlashDone programs only its own.
TEST(GdbStub, ALoadLeftUnfinishedByAClientThatWentIsNotProgrammedByTheNext) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  std::string erased, written, done;
  std::thread client([&] {
    {
      Client c(stub.port());
      c.ask("vFlashErase:08000400,800");
      c.ask("vFlashWrite:08000800:zz");
    }  // gone before its vFlashDone
    Client next(stub.port());
    erased = next.ask("vFlashErase:08000400,400");
    written = next.ask("vFlashWrite:08000400:ab");
    done = next.ask("vFlashDone");
    next.send(gdb::frame("c"));
    next.read_until("+");
  });
  stub.wait_for_client();
  client.join();
  EXPECT_EQ(erased, "OK");
  EXPECT_EQ(written, "OK");
  EXPECT_EQ(done, "OK");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.bus().flash() + 0x400), 2), "ab");
  EXPECT_EQ(load_le(b.bus().flash() + 0x800, 2), 0xFFFFu) << "the first client's bytes were programmed";
}

TEST(GdbStub, CtrlCStopsARunningBoardAndTimeStandsStillWhileHalted) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  std::string stop, pc;
  Time halted_at = 0, after_reads = 0;
  std::atomic<int> slices = 0;
  std::thread client([&] {
    Client c(stub.port());
    c.ask("?");
    c.send(gdb::frame("c"));
    c.read_until("+");
    // Let the board get well past its handlers into the final loop first:
    // the interrupt must find it running, however slowly this thread runs.
    while (slices.load() < 1000) std::this_thread::yield();
    c.send("\x03");
    stop = c.reply();
    // The board is halted while the client talks to it: the main thread waits
    // in the stub and nothing moves time, so reading it here races nothing.
    halted_at = b.now();
    for (int i = 0; i < 20; ++i) pc = c.ask("pf");
    after_reads = b.now();
    c.ask("D");
  });
  run_while_attached(stub, b, slices);
  client.join();
  EXPECT_EQ(stop, "T02thread:1;");
  EXPECT_EQ(gdb::le32_from_hex(pc), b.symbols().find("done")->address) << "spinning in the thread's last loop";
  EXPECT_EQ(after_reads, halted_at);
}

// While the board waits for a client or is held by one, the host's idle work
// goes on (a window's events) with the board's time standing still; its
// asking for the end stops the wait and drops the client.
TEST(GdbStub, HeldBoardRunsTheIdleWorkWhichCanEndTheWait) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  {
    GdbStub stub(b, {});
    int calls = 0;
    stub.on_idle([&] { return ++calls >= 3; });
    stub.wait_for_client();  // nobody comes
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(stub.attached());
  }
  // A client's halt: idle work goes on until five rounds after its question.
  GdbStub stub(b, {});
  std::atomic<bool> asked = false;
  int after_asked = 0;
  stub.on_idle([&] { return asked && ++after_asked >= 5; });
  std::string before, after;
  std::thread client([&] {
    Client c(stub.port());
    before = c.ask("?");
    asked = true;
    after = c.read_until("never");  // held until the idle work ends it
  });
  const Time held_at = b.now();
  stub.wait_for_client();
  client.join();
  EXPECT_EQ(before, "T05thread:1;");
  EXPECT_NE(after.find("(closed)"), std::string::npos) << after;
  EXPECT_EQ(after_asked, 5);
  EXPECT_FALSE(stub.attached());
  EXPECT_EQ(b.now(), held_at);
}

// A client that detaches, closes and connects again at once (as a second
// `gdb -batch` does) finds the stub waiting for it: its old connection's
// close and its new connect may reach the stub in one look, and the close
// is read first.
TEST(GdbStub, AClientThatReconnectsAtOnceIsTakenNotTurnedAway) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  std::atomic<bool> connected = false, reconnected = false, done = false;
  std::string first, detached, second;
  std::thread client([&] {
    {
      Client c(stub.port());
      connected = true;
      first = c.ask("?");
      detached = c.ask("D");
    }  // closed
    Client again(stub.port());
    reconnected = true;
    second = again.ask("?");
    again.ask("D");
    done = true;
  });
  // The board runs; the stub takes the first client between two slices and
  // serves it until its detach; the close and the new connect then wait for
  // the stub's next look together.
  while (!connected) std::this_thread::yield();
  stub.after_slice(b.run_cycles(100));
  while (!reconnected) std::this_thread::yield();
  for (int i = 0; i < 1000 && !done; ++i) stub.after_slice(b.run_cycles(100));
  client.join();
  EXPECT_EQ(first, "T05thread:1;");
  EXPECT_EQ(detached, "OK");
  EXPECT_EQ(second, "T05thread:1;");
}

// The same watchpoint asked for twice is one watch (each costs every data
// access a look): removed once, it is gone, and the board runs on past it.
TEST(GdbStub, AWatchpointAskedForTwiceIsOne) {
  Board b;
  b.load(load_elf_file(test_image_path("nested.elf")));
  GdbStub stub(b, {});
  const std::uint32_t order = b.symbols().find("order")->address;
  std::atomic<int> slices = 0;
  std::string stop;
  std::thread client([&] {
    Client c(stub.port());
    char req[64];
    std::snprintf(req, sizeof req, "Z2,%x,1", order + 2);
    c.ask(req);
    c.ask(req);
    req[0] = 'z';
    c.ask(req);
    c.send(gdb::frame("c"));
    c.read_until("+");
    // A stop the watch left behind comes first; else Ctrl-C's.
    while (slices.load() < 1000 && !c.waiting()) std::this_thread::yield();
    if (!c.waiting()) c.send("\x03");
    stop = c.reply();
    c.ask("D");
  });
  run_while_attached(stub, b, slices);
  client.join();
  EXPECT_EQ(stop, "T02thread:1;") << "stopped by a watch that was removed";
}
