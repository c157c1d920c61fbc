// The real ORVEX program as a process of its own: it starts without a tray, listens, obeys a second
// start's -kill, refuses to run twice, leaves nothing behind when killed, and keeps its log.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "child.h"
#include "common/loopback.h"
#include "common/otheruser.h"
#include "orvex.h"
#include "orvpasswd.h"
#include "shelltest.h"

using shelltest::Child;
using shelltest::WaitFor;

namespace {

using orvtest::FreePort;

// The first 12 bytes the server sends on a new connection, or "" when nothing answers.
std::string Greeting(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0) {
    char buf[12];
    size_t have = 0;
    while (have < sizeof(buf)) {
      ssize_t n = recv(s, buf + have, sizeof(buf) - have, 0);
      if (n <= 0) break;
      have += (size_t)n;
    }
    got.assign(buf, have);
  }
  close(s);
  return got;
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "Mon Dec 21 08:53:59 2026": weekday, month, day padded to two places, time and year.
bool IsTimeLine(const std::string &l) {
  static const char *const days = "MonTueWedThuFriSatSun";
  if (l.size() != 24 || l[3] != ' ' || l[7] != ' ' || l[10] != ' ' || l[13] != ':' || l[16] != ':' || l[19] != ' ')
    return false;
  if (std::string(days).find(l.substr(0, 3)) % 3 != 0) return false;
  auto digit = [&l](size_t i) { return l[i] >= '0' && l[i] <= '9'; };
  return (l[8] == ' ' || digit(8)) && digit(9) && digit(11) && digit(12) && digit(14) && digit(15) && digit(17) &&
         digit(18) && digit(20) && digit(21) && digit(22) && digit(23);
}

class Program : public shelltest::Workstation {
protected:
  void SetUp() override {
    shelltest::Workstation::SetUp();
    port_ = ServerProfile();
  }
  // Starts orvex and waits until it has published its service window.
  std::unique_ptr<Child> StartServer() {
    auto server = std::make_unique<Child>(std::vector<std::string>{"orvex"}, dir_);
    EXPECT_TRUE(WaitFor([] { return FindRunningInstance() != 0; }, 20000));
    return server;
  }
  std::vector<std::string> Probe(const std::vector<std::string> &args, int uid = -1, const std::string &cwd = "") {
    std::vector<std::string> argv = {"orvex_probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child probe(argv, cwd.empty() ? dir_ : cwd, uid);
    std::vector<std::string> lines = probe.Rest();
    probe.Wait();
    return lines;
  }
  int port_ = 0;
};

TEST_F(Program, WithoutATrayItListensAndEndsAtKill) {
  auto server = StartServer();
  EXPECT_EQ(Greeting(port_), "RFB 003.003\n");
  EXPECT_EQ(Probe({"-kill"}), (std::vector<std::string>{"exit 0"}));
  EXPECT_EQ(server->Wait(20000), 0);
  EXPECT_EQ(FindRunningInstance(), 0u);
  EXPECT_EQ(Greeting(port_), "");
  std::string log = ReadFile(dir_ + "/orvex.log");
  EXPECT_NE(log.find("] orvex : Starting ORVEX...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] orvex : server created ok\n"), std::string::npos);
  EXPECT_NE(log.find("] orvex : shutting down server\n"), std::string::npos);
}

// What a loopback HTTP server answers to one request, up to its close ("" when nothing answers).
std::string HttpAnswer(int port, const std::string &request) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{10, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  std::string got;
  if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0 &&
      send(s, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
    char buf[65536];
    ssize_t n;
    while ((n = recv(s, buf, sizeof(buf), 0)) > 0) got.append(buf, (size_t)n);
  }
  close(s);
  return got;
}

using orvtest::PortFree;

// The program itself carries the applet: its HTTP server, on the RFB port minus 100, hands out exactly
// the archive that the build made.
TEST_F(Program, ServesTheAppletItCarriesOverHttp) {
  for (int i = 0; i < 20 && !PortFree(port_ - 100); i++) port_ = FreePort();
  ASSERT_TRUE(PortFree(port_ - 100));
  SetKey("PortNumber", std::to_string(port_).c_str());
  SetKey("HTTPConnect", "1");
  auto server = StartServer();
  std::string answer;
  EXPECT_TRUE(WaitFor(
      [&] { return !(answer = HttpAnswer(port_ - 100, "GET /glimraer.jar HTTP/1.0\r\n\r\n")).empty(); }, 20000));
  const std::string jar = ReadFile(ORV_APPLET_JAR);
  ASSERT_GT(jar.size(), 1000u);
  EXPECT_EQ(answer.substr(0, 19), "HTTP/1.0 200 OK\r\n\r\n");
  EXPECT_TRUE(answer.size() == 19 + jar.size() && answer.compare(19, std::string::npos, jar) == 0)
      << answer.size() << " bytes for a jar of " << jar.size();
  EXPECT_EQ(Probe({"-kill"}), (std::vector<std::string>{"exit 0"}));
  EXPECT_EQ(server->Wait(20000), 0);
}

TEST_F(Program, ASecondStartWithoutArgumentsLeavesTheRunningCopyAlone) {
  auto server = StartServer();
  HWND window = FindRunningInstance();
  EXPECT_EQ(Probe({}),
            (std::vector<std::string>{"box TALIN|Another instance of ORVEX is already running.", "exit 0"}));
  EXPECT_EQ(FindRunningInstance(), window);
  EXPECT_EQ(Greeting(port_), "RFB 003.003\n");
  // The running copy's log was not rotated away by the second start.
  struct stat st;
  EXPECT_NE(stat((dir_ + "/orvex.log.bak").c_str(), &st), 0);
  EXPECT_NE(ReadFile(dir_ + "/orvex.log").find("orvex : Starting ORVEX"), std::string::npos);
  EXPECT_EQ(Probe({"-kill"}).size(), 1u);
  EXPECT_EQ(server->Wait(20000), 0);
}

TEST_F(Program, AKilledServerLeavesNothingThatBlocksTheNextStart) {
  auto first = StartServer();
  HWND old = FindRunningInstance();
  first->Kill();
  EXPECT_EQ(FindRunningInstance(), 0u);
  auto second = StartServer();
  EXPECT_NE(FindRunningInstance(), old);
  EXPECT_EQ(Greeting(port_), "RFB 003.003\n");
  EXPECT_EQ(Probe({"-kill"}), (std::vector<std::string>{"exit 0"}));
  EXPECT_EQ(second->Wait(20000), 0);
}

TEST_F(Program, AnotherUserCannotCommandTheServer) {
  // The other user starts in a directory of its own: ours is closed to it.
  const std::string own = shelltest::MakeTempDir("other");
  ASSERT_FALSE(own.empty());
  if (geteuid() == 0) {
    ASSERT_EQ(chown(own.c_str(), uid_t(orvtest::kOtherUser), gid_t(orvtest::kOtherUser)), 0);
  }
  const std::string cannot = orvtest::WhyOtherUserCannotRun({shelltest::BinDir() + "/orvex_probe"}, {own});
  if (!cannot.empty()) {
    rmdir(own.c_str());
    GTEST_SKIP() << cannot;
  }
  auto server = StartServer();
  std::vector<std::string> lines = Probe({"-kill"}, orvtest::kOtherUser, own);
  // The other user either cannot start PM here at all, or finds no instance; nothing reaches the server.
  ASSERT_FALSE(lines.empty()) << "the other user's start said nothing";
  EXPECT_EQ(lines.back().compare(0, 5, "exit "), 0) << lines.back();
  for (const auto &l : lines)
    EXPECT_TRUE(l == "box TALIN|No existing instance of ORVEX could be contacted." || l.compare(0, 5, "exit ") == 0)
        << l;
  if (std::system(("rm -rf '" + own + "'").c_str()) != 0) ADD_FAILURE() << "could not remove " << own;
  EXPECT_EQ(server->Wait(1500), -1);  // still running (killed by Wait)
}

TEST_F(Program, LogRotatesAtEachStartAndWritesPercentSignsLiterally) {
  SetKey("LogLevel", "9");
  SetKey("AuthHosts", "+10.%s%n%d");
  auto first = StartServer();
  EXPECT_EQ(Probe({"-kill"}).size(), 1u);
  EXPECT_EQ(first->Wait(20000), 0);
  std::string firstLog = ReadFile(dir_ + "/orvex.log");
  EXPECT_NE(firstLog.find("+10.%s%n%d"), std::string::npos) << firstLog;
  EXPECT_NE(firstLog.find("orvex : message "), std::string::npos);  // level 9 lines

  auto second = StartServer();
  EXPECT_EQ(ReadFile(dir_ + "/orvex.log.bak"), firstLog);
  EXPECT_EQ(Probe({"-kill"}).size(), 1u);
  EXPECT_EQ(second->Wait(20000), 0);
  std::string log = ReadFile(dir_ + "/orvex.log");
  std::istringstream lines(log);
  std::string first_line;
  std::getline(lines, first_line);
  EXPECT_TRUE(IsTimeLine(first_line)) << first_line;
  EXPECT_NE(log.find("] orvex : Starting ORVEX...\n"), std::string::npos);
}

TEST_F(Program, ConnectToAnAddressWhereNothingListensShowsNothing) {
  auto server = StartServer();
  // Loopback addresses where no viewer listens on port 5500.
  EXPECT_EQ(Probe({"-connect", "127.0.0.5", "-connect", "127.0.0.6"}), (std::vector<std::string>{"exit 0"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(Greeting(port_), "RFB 003.003\n");  // the server goes on
  EXPECT_EQ(Probe({"-kill"}).size(), 1u);
  EXPECT_EQ(server->Wait(20000), 0);
  std::string log = ReadFile(dir_ + "/orvex.log");
  EXPECT_EQ(log.find("connected to listening viewer"), std::string::npos);
}

// A viewer listening on one loopback address of either family; Greeting accepts one connection and
// returns the first 12 bytes it brings ("" when none comes).
class ListeningViewer {
public:
  ListeningViewer(const char *address, int port) {
    const bool v6 = strchr(address, ':') != nullptr;
    sockaddr_storage storage{};
    socklen_t length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (v6) {
      auto &b = reinterpret_cast<sockaddr_in6 &>(storage);
      b.sin6_family = AF_INET6;
      b.sin6_port = htons((uint16_t)port);
      inet_pton(AF_INET6, address, &b.sin6_addr);
    } else {
      auto &a = reinterpret_cast<sockaddr_in &>(storage);
      a.sin_family = AF_INET;
      a.sin_port = htons((uint16_t)port);
      inet_pton(AF_INET, address, &a.sin_addr);
    }
    fd_ = socket(storage.ss_family, SOCK_STREAM, 0);
    const int one = 1;  // the rows before may leave the port in TIME_WAIT
    if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&storage), length) == 0 && listen(fd_, 4) == 0;
  }
  ~ListeningViewer() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  std::string Greeting() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return "";
    int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return "";
    timeval tv{5, 0};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    char buf[12];
    size_t have = 0;
    while (have < sizeof(buf)) {
      ssize_t n = recv(c, buf + have, sizeof(buf) - have, 0);
      if (n <= 0) break;
      have += (size_t)n;
    }
    // Reset rather than closed, so that no TIME_WAIT keeps the fixed port of a later run.
    linger reset{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    close(c);
    return std::string(buf, have);
  }

private:
  int fd_ = -1;
  bool ok_ = false;
};

// A name of this machine that has the IPv6 loopback address, or "".
std::string IPv6LoopbackName() {
  for (const char *name : {"localhost", "ip6-localhost", "ip6-loopback", "localhost6"}) {
    addrinfo hints{}, *list = nullptr;
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) continue;
    bool loopback = false;
    for (addrinfo *a = list; a != nullptr; a = a->ai_next)
      loopback = loopback || IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_addr);
    freeaddrinfo(list);
    if (loopback) return name;
  }
  return "";
}

// A second start's -connect reaches a listening viewer over either family: by bracketed address with a
// display or a port, by name (each of its addresses tried), and a bare IPv4 address at port 5500.
TEST_F(Program, ConnectTextsOfASecondStartReachListeningViewersOfBothFamilies) {
  const bool v6 = orvtest::HasIPv6Loopback();
  const std::string v6Name = v6 ? IPv6LoopbackName() : "";
  const int port = FreePort();
  const int display = orvtest::FreeDisplay(5500);
  ASSERT_GT(port, 0);
  ASSERT_GT(display, 0);
  const std::string p = std::to_string(port), d = std::to_string(display);
  struct Case {
    std::string text;
    const char *address;
    int port;
    bool ipv6;
    std::string skip;  // why the row cannot run here
  } cases[] = {
      {"[::1]::" + p, "::1", port, true, ""},
      {"[::1]:" + d, "::1", 5500 + display, true, ""},
      {"[0:0:0:0:0:0:0:1]::" + p, "::1", port, true, ""},
      {v6Name + "::" + p, "::1", port, true, v6Name.empty() ? "no name has ::1 here" : ""},
      {"127.0.0.1::" + p, "127.0.0.1", port, false, ""},
      {"127.0.0.1:" + d, "127.0.0.1", 5500 + display, false, ""},
      {"localhost::" + p, "127.0.0.1", port, false, ""},
      {"127.0.0.3", "127.0.0.3", 5500, false, ""},
  };
  auto server = StartServer();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.ipv6 && !v6) {
      std::cerr << c.text << ": skipped, no IPv6 loopback (::1) on this machine\n";
      continue;
    }
    if (!c.skip.empty()) {
      std::cerr << c.text << ": skipped, " << c.skip << "\n";
      continue;
    }
    ListeningViewer viewer(c.address, c.port);
    if (!viewer.ok()) {  // another program holds the port now
      std::cerr << c.text << ": skipped, " << c.address << " port " << c.port << " is taken\n";
      continue;
    }
    EXPECT_EQ(Probe({"-connect", c.text}), (std::vector<std::string>{"exit 0"}));
    EXPECT_EQ(viewer.Greeting(), "RFB 003.003\n");
  }
  EXPECT_EQ(Probe({"-kill"}).size(), 1u);
  EXPECT_EQ(server->Wait(20000), 0);
}

// The terminal's way to set the password: only the stored form reaches the profile.
TEST_F(Program, PasswordToolStoresOnlyTheStoredForm) {
  PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", nullptr, 0);
  const std::string tool = shelltest::BinDir() + "/orvex-password";
  EXPECT_NE(system((tool + " -check").c_str()), 0);
  EXPECT_NE(system(("echo | " + tool + " 2>/dev/null").c_str()), 0);  // an empty one is refused
  ASSERT_EQ(system(("echo 'se cret!' | " + tool).c_str()), 0);
  EXPECT_EQ(system((tool + " -check").c_str()), 0);
  uint8_t stored[8] = {0};
  ULONG size = sizeof(stored);
  ASSERT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored, &size));
  EXPECT_EQ(size, 8u);
  orvPasswd::ToText clear(stored);
  EXPECT_STREQ(clear.Text(), "se cret!");
  EXPECT_NE(std::string(reinterpret_cast<char *>(stored), 8), "se cret!");
  EXPECT_EQ(ReadFile(profile_).find("se cret"), std::string::npos);
}

// With the screenshot signal in use the program still ends in order (every thread of its workstation
// joined), and the screenshot shows the desktop it serves.
TEST_F(Program, EndsInOrderAfterAScreenshot) {
  const std::string shot = dir_ + "/screen.png";
  setenv("OS2_SCREENSHOT", shot.c_str(), 1);
  auto server = StartServer();
  unsetenv("OS2_SCREENSHOT");
  kill(server->Pid(), SIGUSR2);
  struct stat st;
  EXPECT_TRUE(WaitFor([&] { return stat(shot.c_str(), &st) == 0 && st.st_size > 0; }));
  EXPECT_EQ(Probe({"-kill"}), (std::vector<std::string>{"exit 0"}));
  EXPECT_EQ(server->Wait(20000), 0);
}

// A first run without a password: the properties dialog opens at start-up, before the service window is
// published, so a second start finds the copy but not its window; viewers are refused meanwhile.
TEST_F(Program, AFirstRunWithoutAPasswordWaitsInThePropertiesDialog) {
  PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", nullptr, 0);
  Child server({"orvex"}, dir_);
  PVOID memory = nullptr;
  ASSERT_TRUE(WaitFor(
      [&memory] { return DosGetNamedSharedMem(&memory, ORV_INSTANCE_MEMORY, PAG_READ) == NO_ERROR; }, 20000));
  DosFreeMem(memory);
  EXPECT_EQ(FindRunningInstance(), 0u);
  EXPECT_EQ(Probe({"-about"}),
            (std::vector<std::string>{"box TALIN|No existing instance of ORVEX could be contacted.", "exit 0"}));
  // It listens, but lets nobody in: the security type is 0 (failure).
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons((uint16_t)port_);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(WaitFor([&] { return connect(s, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 0; }));
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  char version[12];
  ASSERT_EQ(recv(s, version, sizeof(version), MSG_WAITALL), 12);
  ASSERT_EQ(send(s, "RFB 003.003\n", 12, 0), 12);
  unsigned char type[4] = {9, 9, 9, 9};
  ASSERT_EQ(recv(s, type, sizeof(type), MSG_WAITALL), 4);
  EXPECT_EQ(type[0] | type[1] | type[2] | type[3], 0);
  close(s);
  server.Kill(SIGTERM);
  EXPECT_NE(server.Wait(20000), -1);
}

}  // namespace
