// The server object: host filter and query policy, blacklist, registry, desktop lifetime, listening.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "client/serverfixture.h"
#include "orvclient.h"
#include "orvsocket.h"
#include "pixel/logcapture.h"

using namespace srvtest;

static ::testing::Environment *const workstation = ::testing::AddGlobalTestEnvironment(new Workstation);

// ---- host filter and query policy ---------------------------------------------------------------------

struct HostCase {
  const char *filter;  // nullptr: none
  int querySetting;
  const char *address;
  int expected;
};

TEST(HostFilter, DecisionsFollowTheLastMatchingEntryAndThePolicy) {
  const HostCase cases[] = {
      {nullptr, 2, "10.1.2.3", orvServer::HostAccept},
      {"-:+192.168.1", 2, "10.0.0.1", orvServer::HostReject},
      {"-:+192.168.1", 2, "192.168.1.7", orvServer::HostAccept},
      {"+192.168.1:-192.168.1.13", 2, "192.168.1.13", orvServer::HostReject},
      {"+192.168.1:-192.168.1.13", 2, "192.168.1.130", orvServer::HostAccept},
      {"-192.168", 2, "192.168.1.5", orvServer::HostReject},
      {"-192.168", 2, "192.1680.1.1", orvServer::HostAccept},
      {"-10.0.0.1", 2, "10.0.0.1", orvServer::HostReject},   // exact length matches
      {"-10.0.0.12", 2, "10.0.0.1", orvServer::HostAccept},  // longer pattern never matches
      {"?", 0, "1.2.3.4", orvServer::HostAccept},
      {"?", 1, "1.2.3.4", orvServer::HostAccept},
      {"?", 4, "1.2.3.4", orvServer::HostReject},
      {"?", 2, "1.2.3.4", orvServer::HostQuery},
      {"?", 3, "1.2.3.4", orvServer::HostQuery},
      {"?", 5, "1.2.3.4", orvServer::HostQuery},
      {"*10.0", 2, "10.0.0.1", orvServer::HostAccept},        // malformed: skipped
      {"*10.0:-10.0", 2, "10.0.0.1", orvServer::HostReject},  // the rest still applies
      {"-", 0, "1.2.3.4", orvServer::HostQuery},              // setting 0 turns rejection into a query
      {"+", 3, "1.2.3.4", orvServer::HostQuery},              // setting 3 turns acceptance into a query
      {"+", 0, "1.2.3.4", orvServer::HostAccept},
      {"+", 2, "1.2.3.4", orvServer::HostAccept},
      {"+", 4, "1.2.3.4", orvServer::HostQuery},
      {"-", 1, "1.2.3.4", orvServer::HostReject},
      {"", 2, "1.2.3.4", orvServer::HostAccept},
      {"-1.2.3.4:", 2, "1.2.3.4", orvServer::HostReject},  // trailing separator
      {nullptr, -1, "1.2.3.4", orvServer::HostQuery},      // compared as unsigned: above 2
  };
  TestServer server;
  for (const HostCase &c : cases) {
    server.SetHostFilter(c.filter);
    server.SetQuerySetting(c.querySetting);
    EXPECT_EQ(server.CheckHost(c.address), c.expected)
        << (c.filter ? c.filter : "(none)") << " / " << c.querySetting << " / " << c.address;
  }
}

// IPv6 patterns in brackets beside IPv4 ones. A v4-mapped peer reaches the filter in dotted form, so the
// IPv4 rows here are also what a client of the dual-stack socket meets.
TEST(HostFilter, IPv6PatternsMatchIPv6PeersOnly) {
  const HostCase cases[] = {
      {"-:+[2001:db8::/32]", 2, "2001:db8:1::5", orvServer::HostAccept},
      {"-:+[2001:db8::/32]", 2, "2001:db9::5", orvServer::HostReject},
      {"-:+[2001:db8::/33]", 2, "2001:db8:8000::1", orvServer::HostReject},  // a prefix off a byte boundary
      {"-:+[2001:db8::/33]", 2, "2001:db8:7fff::1", orvServer::HostAccept},
      {"-:+[2001:DB8]", 2, "2001:db8:0:1::7", orvServer::HostAccept},  // leading groups, any case
      {"-:+[2001:db8]", 2, "2001:db80::7", orvServer::HostReject},     // groups, not characters
      {"-:+[fd00::2]", 2, "fd00::2", orvServer::HostAccept},           // a whole address
      {"-:+[fd00::2]", 2, "fd00::20", orvServer::HostReject},
      {"-:+[fd00:0:0:0:0:0:0:2]", 2, "fd00::2", orvServer::HostAccept},  // eight groups: one address
      {"+:-[::1]", 2, "::1", orvServer::HostReject},
      {"+:?[::/0]", 2, "fe80::1", orvServer::HostQuery},
      {"+:-[::/0]", 2, "10.0.0.1", orvServer::HostAccept},             // IPv6 patterns pass IPv4 peers by
      {"+:-[::ffff:10.0.0.1]", 2, "10.0.0.1", orvServer::HostAccept},  // also in their mapped form
      {"-:+10", 2, "10::1", orvServer::HostReject},                    // and IPv4 patterns IPv6 peers
      {"-", 2, "2001:db8::1", orvServer::HostReject},                  // a sign alone matches both
      {"+192.168.1:-[fd00::/8]:+[fd00::7]", 2, "fd00::7", orvServer::HostAccept},  // the last match wins
      {"+192.168.1:-[fd00::/8]:+[fd00::7]", 2, "fd00::8", orvServer::HostReject},
      {"+192.168.1:-[fd00::/8]:+[fd00::7]", 2, "192.168.1.2", orvServer::HostAccept},
      // Malformed IPv6 patterns are skipped and the rest still applies.
      {"-[fd00::/129]:-[fd00::2", 2, "fd00::2", orvServer::HostAccept},
      {"-[fd00::2]x:-[gg::1]:-[1:2:3:4:5:6:7:8:9]:-[]:-[fd00::1/]", 2, "fd00::2", orvServer::HostAccept},
      {"-[fd00::2]x:+:-[fd00::2]", 2, "fd00::2", orvServer::HostReject},
      {"*[fd00::2]:-[fd00::2]", 2, "fd00::2", orvServer::HostReject},  // a skipped entry's colons too
  };
  TestServer server;
  for (const HostCase &c : cases) {
    server.SetHostFilter(c.filter);
    server.SetQuerySetting(c.querySetting);
    EXPECT_EQ(server.CheckHost(c.address), c.expected) << c.filter << " / " << c.address;
  }
}

TEST(HostFilter, MalformedIPv6PatternIsLogged) {
  LogCapture log;
  TestServer server;
  server.SetHostFilter("-[fd00::/200]:+");
  EXPECT_EQ(server.CheckHost("fd00::1"), orvServer::HostAccept);
  EXPECT_TRUE(log.Has("orvserver : verify host - malformed AuthHosts string\n"));
}

TEST(HostFilter, TextIsCopiedAndClearedToEmpty) {
  TestServer server;
  EXPECT_EQ(server.HostFilter(), "");
  std::string text = "+10.0";
  server.SetHostFilter(text.c_str());
  text[0] = '-';
  EXPECT_EQ(server.HostFilter(), "+10.0");
  server.SetHostFilter(nullptr);
  EXPECT_EQ(server.HostFilter(), "");
}

// ---- blacklist ----------------------------------------------------------------------------------------

TEST(Blacklist, SeventhAttemptBlockedUntilTenQuietSeconds) {
  TestServer server;
  server.clock = 1000;
  const char *a = "10.9.8.7";
  for (int attempt = 1; attempt <= 6; attempt++) {
    server.BlacklistAdd(a);
    EXPECT_EQ(server.CheckHost(a), orvServer::HostAccept) << attempt;
    server.clock += 9;
  }
  server.BlacklistAdd(a);  // the seventh within ten seconds of the one before
  EXPECT_EQ(server.CheckHost(a), orvServer::HostReject);
  EXPECT_EQ(server.CheckHost("10.9.8.6"), orvServer::HostAccept);  // only that address
  server.clock += 10;
  EXPECT_EQ(server.CheckHost(a), orvServer::HostReject);  // exactly ten seconds: still counts
  server.clock += 1;
  EXPECT_EQ(server.CheckHost(a), orvServer::HostAccept);  // lapsed: unblocked, count kept
  server.BlacklistAdd(a);                                 // one more failure
  EXPECT_EQ(server.CheckHost(a), orvServer::HostReject);
  server.BlacklistRemove(a);
  EXPECT_EQ(server.CheckHost(a), orvServer::HostAccept);
}

TEST(Blacklist, BlockedEntryIgnoresFurtherAttempts) {
  TestServer server;
  server.clock = 50;
  for (int i = 0; i < 7; i++) server.BlacklistAdd("1.1.1.1");
  EXPECT_EQ(server.CheckHost("1.1.1.1"), orvServer::HostReject);
  // Attempts while blocked do not extend the block.
  server.clock = 58;
  server.BlacklistAdd("1.1.1.1");
  server.clock = 61;
  EXPECT_EQ(server.CheckHost("1.1.1.1"), orvServer::HostAccept);
}

TEST(Blacklist, EntryThatLapsedUnblockedStartsAFreshCount) {
  TestServer server;
  server.clock = 100;
  for (int i = 0; i < 6; i++) server.BlacklistAdd("2.2.2.2");  // count 5: one short of blocking
  server.clock = 1000;                                         // long after, with no other connection in between
  server.BlacklistAdd("2.2.2.2");
  EXPECT_EQ(server.CheckHost("2.2.2.2"), orvServer::HostAccept);
}

// However often a blocked address tries, the log has one refusal line per block period, at level 1.
TEST(Blacklist, RefusalIsLoggedOncePerAddressAndPeriod) {
  TestServer server;
  server.clock = 100;
  LogCapture log(1);
  auto refusals = [&log](const std::string &address) {
    const std::string text = log.Text(), line = "refusing connections from " + address + " ";
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
  };
  for (const char *a : {"3.3.3.3", "4.4.4.4"})
    for (int i = 0; i < 7; i++) server.BlacklistAdd(a);
  for (int i = 0; i < 50; i++) {
    EXPECT_EQ(server.CheckHost("3.3.3.3"), orvServer::HostReject);
    EXPECT_EQ(server.CheckHost("4.4.4.4"), orvServer::HostReject);
  }
  EXPECT_EQ(refusals("3.3.3.3"), 1u);
  EXPECT_EQ(refusals("4.4.4.4"), 1u);
  // The block lapses; a new one is a new period with a line of its own.
  server.clock = 111;
  EXPECT_EQ(server.CheckHost("3.3.3.3"), orvServer::HostAccept);
  server.BlacklistAdd("3.3.3.3");
  for (int i = 0; i < 5; i++) EXPECT_EQ(server.CheckHost("3.3.3.3"), orvServer::HostReject);
  EXPECT_EQ(refusals("3.3.3.3"), 2u);
}

// ---- settings ------------------------------------------------------------------------------------------

TEST(Settings, DefaultsOfTheServerObject) {
  TestServer server;
  EXPECT_EQ(server.GetPort(), 5900);
  EXPECT_TRUE(server.AutoPortSelect());
  EXPECT_TRUE(server.AuthRequired());
  EXPECT_FALSE(server.LoopbackAllowed());
  EXPECT_FALSE(server.LoopbackOnly());
  EXPECT_TRUE(server.InputsAllowed());
  EXPECT_EQ(server.QuerySetting(), 2);
  EXPECT_EQ(server.QueryTimeout(), 10);
  EXPECT_EQ(server.ConnectPriority(), 0);
  EXPECT_EQ(server.LockSetting(), 0);
  EXPECT_TRUE(server.PollUnderCursor());
  EXPECT_FALSE(server.PollForeground());
  EXPECT_FALSE(server.PollFullScreen());
  EXPECT_TRUE(server.PollConsoleOnly());
  EXPECT_FALSE(server.PollOnEventOnly());
  EXPECT_TRUE(server.UseTimer());
  EXPECT_FALSE(server.UseDeferred());
  EXPECT_FALSE(server.IsListening());
  uint8_t stored[8];
  server.GetPassword(stored);
  orvPasswd::ToText clear(stored);
  EXPECT_TRUE(clear.IsEmpty());
}

TEST(Settings, ScreenInfoWithoutClientsComesFromATemporaryDesktop) {
  TestServer server;
  server.desktopWidth = 80;
  server.desktopHeight = 60;
  int w = 0, h = 0, d = 0;
  server.GetScreenInfo(w, h, d);
  EXPECT_EQ(w, 80);
  EXPECT_EQ(h, 60);
  EXPECT_EQ(d, 32);
  EXPECT_EQ(server.Desktop(), nullptr);
  MemoryDesktop::failInit = 1;
  server.GetScreenInfo(w, h, d);
  EXPECT_EQ(w + h + d, 0);
}

// ---- registry -------------------------------------------------------------------------------------------

class RegistryTest : public ServerTest {};

TEST_F(RegistryTest, FirstClientGetsIdentifierOneAndLeavesFreeingTheSlot) {
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port));
  std::string version;
  ASSERT_TRUE(c.ReadVersion(version));
  EXPECT_EQ(version, "RFB 003.003\n");
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 1; }));
  EXPECT_NE(server->ClientById(1), nullptr);
  EXPECT_EQ(server->ClientName(1), "127.0.0.1");
  EXPECT_EQ(server->ClientById(0), nullptr);
  EXPECT_EQ(server->ClientById(128), nullptr);
  EXPECT_EQ(server->ClientById(-1), nullptr);
  EXPECT_EQ(server->ClientName(5), "");
  c.Close();
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 0; }));
  EXPECT_EQ(server->ClientById(1), nullptr);
}

TEST_F(RegistryTest, At127ClientsTheNextIsClosedAtOnce) {
  std::vector<std::unique_ptr<RfbTestClient>> clients;
  for (int i = 0; i < 127; i++) {
    clients.emplace_back(new RfbTestClient);
    ASSERT_TRUE(clients.back()->Connect(port)) << i;
  }
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 127; }, 20000));
  RfbTestClient extra;
  ASSERT_TRUE(extra.Connect(port));
  EXPECT_TRUE(extra.WaitClosed(5000));
  // Every connection's thread has greeted its client, so each has counted as an attempt from 127.0.0.1;
  // so many attempts block the address for a while, which is not what is checked here: the block goes.
  std::vector<std::string> versions(clients.size());
  for (size_t i = 0; i < clients.size(); i++) ASSERT_TRUE(clients[i]->ReadVersion(versions[i])) << i;
  server->BlacklistRemove("127.0.0.1");
  // The others still work: one of them completes its handshake.
  RfbTestClient &one = *clients[5];
  uint32_t type = 0;
  ASSERT_TRUE(one.SendVersion() && one.ReadSecurity(type, one.lastReason));
  ASSERT_EQ(type, 1u) << one.lastReason;
  ASSERT_TRUE(one.SendClientInit(true) && one.ReadServerInit());
  EXPECT_EQ(server->CountAuthClients(), 1);
  clients.clear();
  EXPECT_TRUE(WaitFor([&] { return server->CountUnauthClients() + server->CountAuthClients() == 0; }, 20000));
}

TEST_F(RegistryTest, ConcurrentAuthenticationsMakeOneDesktopThatGoesWithTheLastClient) {
  const int before = MemoryDesktop::made;
  // Six at once: pending handshakes from one address count in its blacklist entry, and a seventh
  // concurrent one would find the address blocked.
  std::vector<std::unique_ptr<RfbTestClient>> clients(6);
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (auto &c : clients) {
    c.reset(new RfbTestClient);
    threads.emplace_back([&, p = c.get()] {
      if (p->Connect(port) && p->Handshake()) ok++;
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(ok, 6);
  EXPECT_EQ(MemoryDesktop::made - before, 1);
  EXPECT_EQ(server->CountAuthClients(), 6);

  // An unauthenticated client does not keep the desktop.
  RfbTestClient waiting;
  ASSERT_TRUE(waiting.Connect(port));
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 1; }));
  clients.clear();
  ASSERT_TRUE(WaitFor([&] { return server->CountAuthClients() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return server->Desktop() == nullptr; }));
  EXPECT_EQ(server->CountUnauthClients(), 1);
  // A later authentication makes a new one.
  ASSERT_TRUE(waiting.Handshake());
  EXPECT_NE(server->Desktop(), nullptr);
  EXPECT_EQ(MemoryDesktop::made - before, 2);
}

TEST_F(RegistryTest, DesktopThatCannotStartRefusesTheClient) {
  MemoryDesktop::failInit = 1;
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port));
  EXPECT_FALSE(c.Handshake());
  EXPECT_TRUE(c.WaitClosed(5000));
  EXPECT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 0 && server->CountAuthClients() == 0; }));
  EXPECT_EQ(server->Desktop(), nullptr);
  RfbTestClient next;
  EXPECT_TRUE(Connect(next));
}

TEST_F(RegistryTest, LockSettingOneLocksWhenTheLastClientLeaves) {
  for (int setting : {0, 2, -1}) {
    server->SetLockSetting(setting);
    {
      RfbTestClient c;
      ASSERT_TRUE(Connect(c));
    }
    ASSERT_TRUE(WaitFor([&] { return server->Desktop() == nullptr; }));
    EXPECT_EQ(server->locks, 0) << setting;
  }
  EXPECT_FALSE(Os2EmuIsLocked());
  // The last client ends with the server: the lock has shown by the time the server is gone, so no lock
  // starts after the server (and, at the program's end, the workstation) has ended.
  server->SetLockSetting(1);
  RfbTestClient c;
  ASSERT_TRUE(Connect(c));
  server->Shutdown();
  EXPECT_EQ(server->locks, 1);
  server.reset();
  EXPECT_TRUE(Os2EmuIsLocked());
}

TEST_F(RegistryTest, NotifyWindowsHearOfArrivalAuthenticationAndRemoval) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_TRUE(WinRegisterClass(hab, "SrvTest.Sink", WinDefWindowProc, 0, 0));
  HWND w =
      WinCreateWindow(HWND_DESKTOP, "SrvTest.Sink", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
  ASSERT_NE(w, NULLHANDLE);
  server->AddNotifyWindow(w);
  {
    RfbTestClient c;
    ASSERT_TRUE(Connect(c));
  }
  ASSERT_TRUE(WaitFor([&] { return server->CountAuthClients() == 0; }));
  std::vector<ULONG> seen;
  QMSG q;
  WaitFor(
      [&] {
        while (seen.size() < 3 && WinPeekMsg(hab, &q, w, 0x1001, 0x1003, PM_REMOVE)) seen.push_back(q.msg);
        return seen.size() >= 3;
      },
      3000, 2);
  EXPECT_EQ(seen, (std::vector<ULONG>{0x1001, 0x1002, 0x1003}));
  EXPECT_TRUE(server->RemoveNotifyWindow(w));
  EXPECT_FALSE(server->RemoveNotifyWindow(w));
  WinDestroyWindow(w);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

TEST_F(RegistryTest, PortChangeDisconnectsEveryClientAndListensOnTheNewPort) {
  RfbTestClient a, b;
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(b.Connect(port));  // still in the handshake
  ASSERT_TRUE(WaitFor([&] { return server->CountUnauthClients() == 1; }));
  const int newPort = FreePort();
  ASSERT_TRUE(server->SetPort(newPort));
  EXPECT_EQ(server->CountAuthClients() + server->CountUnauthClients(), 0);
  EXPECT_TRUE(a.WaitClosed(3000));
  EXPECT_TRUE(b.WaitClosed(3000));
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(newPort));
  EXPECT_TRUE(c.Handshake());
  RfbTestClient old;
  EXPECT_FALSE(old.Connect(port));
}

TEST_F(RegistryTest, KillClientEndsOneConnection) {
  RfbTestClient a, b;
  ASSERT_TRUE(Connect(a));
  ASSERT_TRUE(Connect(b));
  std::vector<orvClientId> ids = server->CopyAuthList();
  ASSERT_EQ(ids.size(), 2u);
  server->KillClient(ids[0]);
  EXPECT_TRUE(a.WaitClosed(3000));
  ASSERT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }));
  EXPECT_EQ(server->CopyAuthList(), std::vector<orvClientId>{ids[1]});
  ASSERT_TRUE(b.RequestFull(false));
  EXPECT_TRUE(b.ReadUpdate());
}

namespace {

// A listening socket of the test's own on the first display whose port is free now, IPv6 alone when
// v6only; -1 when there is none. It reuses addresses as the server's listener does, so that a port with
// connections left in TIME-WAIT counts as free for both.
int HoldFirstFreeDisplay(int &display, bool v6only = false, int flags = 0) {
  for (display = 0; display < 90; display++) {
    const int fd = socket(v6only ? AF_INET6 : AF_INET, SOCK_STREAM | flags, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    sockaddr_in6 a6{};
    const uint16_t port = htons((uint16_t)(5900 + display));
    bool bound;
    if (v6only) {
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      a6.sin6_family = AF_INET6;
      a6.sin6_port = port;
      a6.sin6_addr = in6addr_any;
      bound = bind(fd, reinterpret_cast<sockaddr *>(&a6), sizeof(a6)) == 0;
    } else {
      a.sin_family = AF_INET;
      a.sin_port = port;
      a.sin_addr.s_addr = htonl(INADDR_ANY);
      bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0;
    }
    if (bound && listen(fd, 16) == 0) return fd;
    close(fd);
  }
  return -1;
}

// Servers with the automatic search, each made ready by setup, until one has passed the held port. A
// display below it that another program frees meanwhile is taken first; every server is kept, so that
// each display is taken once. None may take the held port.
void StartPast(int held, std::vector<std::unique_ptr<TestServer>> &started,
               const std::function<void(TestServer &)> &setup) {
  for (int i = 0; i < 30 && (started.empty() || started.back()->GetPort() < held); i++) {
    started.push_back(std::make_unique<TestServer>());
    setup(*started.back());
    ASSERT_TRUE(started.back()->SetListening(TRUE));
    ASSERT_NE(started.back()->GetPort(), held);
  }
  ASSERT_GT(started.back()->GetPort(), held);
}

}  // namespace

TEST(Listening, AutomaticPortSkipsAPortInUseAndStartsTheHTTPServer) {
  // The first display number that is free now, taken with a listener of the test's own.
  int display = 0;
  const int blocker = HoldFirstFreeDisplay(display);
  ASSERT_GE(blocker, 0);
  std::vector<std::unique_ptr<TestServer>> started;
  ASSERT_NO_FATAL_FAILURE(StartPast(5900 + display, started, [](TestServer &next) {
    next.SetLoopbackAllowed(TRUE);
    next.SetAuthRequired(FALSE);
    next.SetHTTPEnabled(TRUE);
  }));
  TestServer &server = *started.back();
  EXPECT_TRUE(server.IsListening());
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(server.GetPort()));
  EXPECT_TRUE(c.Handshake());
  RfbTestClient http;
  EXPECT_TRUE(http.Connect(server.GetPort() - 100));
  http.Close();
  close(blocker);
  ASSERT_TRUE(server.SetListening(FALSE));
  EXPECT_FALSE(server.IsListening());
  EXPECT_TRUE(c.WaitClosed(3000));
}

// The automatic search passes over a display another program listens on without connecting to it: at
// another server a connection that never logs in counts against this machine's address, and a few
// server starts would block local viewers there.
TEST(Listening, TheAutomaticSearchSendsNoConnectionToAListenerItPasses) {
  int display = 0;
  const int held = HoldFirstFreeDisplay(display, false, SOCK_NONBLOCK);
  ASSERT_GE(held, 0);
  // Another program's search that found the port free between the bind and the listen connects at
  // once; such a connection comes before this test's searches and is not theirs.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int early; (early = accept(held, nullptr, nullptr)) >= 0;) close(early);
  std::vector<std::unique_ptr<TestServer>> started;
  ASSERT_NO_FATAL_FAILURE(StartPast(5900 + display, started, [](TestServer &) {}));
  const int arrived = accept(held, nullptr, nullptr);
  EXPECT_LT(arrived, 0) << "the search connected to the listener it passed";
  if (arrived >= 0) close(arrived);
  close(held);
}

// A port that another program holds on IPv6 alone is in use too, for the automatic search (which then
// takes a later display) as for a fixed port; the server then listens on both families.
TEST(Listening, APortHeldOnIPv6OnlyIsInUse) {
  ORVTEST_NEED_IPV6();
  // The first display free on IPv6: the ones before it are held there, which the server skips too.
  int display = 0;
  const int blocker = HoldFirstFreeDisplay(display, true);
  ASSERT_GE(blocker, 0);
  {
    std::vector<std::unique_ptr<TestServer>> started;
    ASSERT_NO_FATAL_FAILURE(StartPast(5900 + display, started, [](TestServer &next) {
      next.SetLoopbackAllowed(TRUE);
      next.SetAuthRequired(FALSE);
    }));
    TestServer &server = *started.back();
    for (const char *address : {"127.0.0.1", "::1"}) {
      RfbTestClient c;
      ASSERT_TRUE(c.Connect(server.GetPort(), address)) << address;
      EXPECT_TRUE(c.Handshake()) << address;
    }
  }
  TestServer fixed;
  fixed.SetAutoPortSelect(FALSE);
  fixed.SetPort(5900 + display);
  EXPECT_FALSE(fixed.SetListening(TRUE));
  close(blocker);
}

TEST(Listening, FixedPortInUseFails) {
  int blocker = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr *>(&a), sizeof(a)), 0);
  ASSERT_EQ(listen(blocker, 4), 0);
  socklen_t n = sizeof(a);
  getsockname(blocker, reinterpret_cast<sockaddr *>(&a), &n);
  TestServer server;
  server.SetAutoPortSelect(FALSE);
  server.SetPort(ntohs(a.sin_port));
  EXPECT_FALSE(server.SetListening(TRUE));
  EXPECT_FALSE(server.IsListening());
  close(blocker);
}

TEST(Listening, AServerKilledWithSigkillLeavesThePortFreeForTheNext) {
  const int port = FreePort();
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A server that listens with a connection open, killed without any chance to clean up.
    TestServer server;
    server.SetAutoPortSelect(FALSE);
    server.SetPort(port);
    if (!server.SetListening(TRUE)) _exit(1);
    RfbTestClient c;
    if (!c.Connect(port)) _exit(2);
    std::string v;
    c.ReadVersion(v);
    char ok = 'y';
    if (write(ready[1], &ok, 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(ready[1]);
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  TestServer next;
  next.SetLoopbackAllowed(TRUE);
  next.SetAuthRequired(FALSE);
  next.SetAutoPortSelect(FALSE);
  next.SetPort(port);
  ASSERT_TRUE(next.SetListening(TRUE));
  RfbTestClient c;
  ASSERT_TRUE(c.Connect(port));
  EXPECT_TRUE(c.Handshake());
}
