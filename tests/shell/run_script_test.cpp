// scripts/run as a newcomer uses it: started on a terminal with a fresh run directory and no profile, the
// password typed at its prompt, and then every command it prints run as printed. The check command must
// get a full frame equal to the workstation's screen. A port that is already taken makes the script end
// with a clear line and a non-zero status.
#include <png.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child.h"
#include "common/loopback.h"
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

const char kPassword[] = "s3cret";

std::string ReadFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory for one test; removed afterwards.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/orvrunXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    const std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
  }
};

// A command run through bash on a pseudo-terminal of its own (as in a terminal window), with extra
// environment entries. Its output is read as it comes; text can be typed at it.
class Terminal {
public:
  Terminal(const std::string &command, const std::map<std::string, std::string> &env,
           const std::vector<std::string> &unset = {}) {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      for (const auto &name : unset) unsetenv(name.c_str());
      for (const auto &kv : env) setenv(kv.first.c_str(), kv.second.c_str(), 1);
      execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  pid_t Pid() const { return pid_; }
  const std::string &Output() const { return out_; }

  // Reads until the output holds 'text' (true) or the time is up or the terminal closed (false).
  bool WaitFor(const std::string &text, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (out_.find(text) == std::string::npos) {
      const int left =
          static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
      if (left <= 0 || !ReadSome(left)) return out_.find(text) != std::string::npos;
    }
    return true;
  }
  void Type(const std::string &text) {
    if (write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ADD_FAILURE() << "typing failed";
  }
  // Exit status (128 + signal for a signal), or -1 when it did not end in time.
  int Wait(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      ReadSome(20);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        while (ReadSome(50)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

private:
  bool ReadSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof(buf));
    if (n <= 0) return false;
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
  std::string out_;
};

// The commands the script printed: its lines indented by four blanks.
std::vector<std::string> PrintedCommands(const std::string &output) {
  std::vector<std::string> commands;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, 4, "    ") == 0) commands.push_back(line.substr(4));
  }
  return commands;
}

// The first process whose parent is 'parent' and whose program is named 'name', or 0.
pid_t ChildNamed(pid_t parent, const std::string &name) {
  std::istringstream children(
      ReadFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
  pid_t pid;
  while (children >> pid)
    if (ReadFile("/proc/" + std::to_string(pid) + "/comm").find(name) == 0) return pid;
  return 0;
}

// An RGB PNG as 0x00RRGGBB values; empty when it cannot be read.
std::vector<uint32_t> LoadPng(const std::string &path, int &width, int &height) {
  std::vector<uint32_t> pixels;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return pixels;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return pixels;
  width = static_cast<int>(image.width);
  height = static_cast<int>(image.height);
  pixels.resize(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); i++)
    pixels[i] =
        static_cast<uint32_t>(rgb[3 * i]) << 16 | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
  return pixels;
}

std::string RunScript() { return std::string(ORV_SOURCE_DIR) + "/scripts/run"; }

// The environment of a newcomer's terminal: no profile of its own, no X display, this build's programs.
std::map<std::string, std::string> FreshEnvironment(const TempDir &dir) {
  return {{"HOME", dir.path},
          {"ORVEX_BIN_DIR", shelltest::BinDir()},
          {"ORVEX_RUN_DIR", dir.path + "/run"},
          {"OS2_RUNTIME", dir.path + "/runtime"},
          {"OS2_SCREENSHOT", dir.path + "/screen.png"},
          {"TERM", "dumb"}};
}
const std::vector<std::string> kUnset = {"OS2_INI", "OS2_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"};

TEST(RunScript, PrintsCommandsThatReachTheDemoDesktop) {
  TempDir dir;
  mkdir((dir.path + "/runtime").c_str(), 0700);
  auto env = FreshEnvironment(dir);
  Terminal run(RunScript(), env, kUnset);
  ASSERT_TRUE(run.WaitFor("Password for viewers", 60000)) << run.Output();
  run.Type(std::string(kPassword) + "\n");
  ASSERT_TRUE(run.WaitFor("Ctrl-C ends the server.", 90000)) << run.Output();
  EXPECT_NE(run.Output().find("Viewers on this machine are let in"), std::string::npos) << run.Output();
  const pid_t server = ChildNamed(run.Pid(), "orvex");
  ASSERT_NE(server, 0);

  const std::vector<std::string> commands = PrintedCommands(run.Output());
  // Refusing local viewers, the check, the browser viewer's page, the Java viewer's page, the properties
  // dialog.
  ASSERT_EQ(commands.size(), 5u) << run.Output();

  // The check, typed as printed, with the password at its prompt; the screen is taken just before and
  // after, so that what changes on its own (the clock) matches one of the two.
  const std::string shot = dir.path + "/screen.png";
  const std::string os2shot = shelltest::BinDir() + "/os2shot " + std::to_string(server) + " " + shot;
  ASSERT_EQ(std::system((os2shot + " && mv " + shot + " " + shot + ".before").c_str()), 0);
  const std::string &check = commands[1];
  ASSERT_NE(check.find("vantrel-check"), std::string::npos) << check;
  {
    Terminal viewer(check, env, kUnset);
    ASSERT_TRUE(viewer.WaitFor("Password:", 20000)) << viewer.Output();
    viewer.Type(std::string(kPassword) + "\n");
    EXPECT_EQ(viewer.Wait(60000), 0) << viewer.Output();
    EXPECT_NE(viewer.Output().find("a full frame of 1024x768 pixels arrived"), std::string::npos)
        << viewer.Output();
    EXPECT_EQ(viewer.Output().find(kPassword), std::string::npos) << "the password was echoed";
  }
  ASSERT_EQ(std::system(os2shot.c_str()), 0);
  int fw = 0, fh = 0, bw = 0, bh = 0, aw = 0, ah = 0;
  const auto frame = LoadPng(dir.path + "/run/frame.png", fw, fh);
  const auto before = LoadPng(shot + ".before", bw, bh);
  const auto after = LoadPng(shot, aw, ah);
  ASSERT_FALSE(frame.empty());
  ASSERT_EQ(frame.size(), before.size());
  ASSERT_EQ(frame.size(), after.size());
  long differ = 0;
  int left = fw, top = fh, right = -1, bottom = -1;
  for (size_t i = 0; i < frame.size(); i++)
    if (frame[i] != before[i] && frame[i] != after[i]) {
      differ++;
      const int x = static_cast<int>(i % fw), y = static_cast<int>(i / fw);
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  // The one exception is the pointer: the server draws it into the picture, the screenshot lays the
  // workstation's (hardware) pointer over the screen, and the two need not agree pixel for pixel. So
  // differences may only lie within one pointer's size.
  EXPECT_TRUE(differ == 0 || (right - left < 32 && bottom - top < 32))
      << differ << " pixels of the frame that the screen showed neither before nor after, within " << left << ","
      << top << " - " << right << "," << bottom;

  // The browser viewer's page, on the HTTP port beside the Java viewer's.
  const std::string &web = commands[2];
  EXPECT_EQ(web, commands[3] + "web/") << web;

  // The page of the Java viewer.
  const std::string &page = commands[3];
  ASSERT_EQ(page.compare(0, 7, "http://"), 0) << page;
  const std::string hostPort = page.substr(7, page.find('/', 7) - 7);
  const std::string host = hostPort.substr(0, hostPort.find(':'));
  const int httpPort = std::atoi(hostPort.substr(hostPort.find(':') + 1).c_str());
  const std::string fetched = dir.path + "/page.html";
  const std::string curl = "exec 3<>/dev/tcp/" + host + "/" + std::to_string(httpPort) +
                           " && printf 'GET / HTTP/1.0\\r\\n\\r\\n' >&3 && cat <&3 > " + fetched;
  EXPECT_EQ(std::system(("bash -c \"" + curl + "\"").c_str()), 0);
  EXPECT_EQ(ReadFile(fetched).compare(0, 17, "HTTP/1.0 200 OK\r\n"), 0) << ReadFile(fetched);

  // The properties dialog: a second start commands the running copy.
  const std::string &settings = commands[4];
  ASSERT_NE(settings.find("orvex -settings"), std::string::npos) << settings;
  {
    Terminal second(settings, env, kUnset);
    EXPECT_EQ(second.Wait(30000), 0) << second.Output();
    EXPECT_EQ(second.Output().find("No existing instance"), std::string::npos) << second.Output();
  }

  // Refusing local viewers takes effect at the next start: the line writes the profile.
  const std::string &refuse = commands[0];
  ASSERT_NE(refuse.find("AllowLoopback 0"), std::string::npos) << refuse;
  EXPECT_EQ(std::system(refuse.c_str()), 0);
  EXPECT_NE(ReadFile(dir.path + "/run/os2.ini").find("AllowLoopback"), std::string::npos);

  // Ctrl-C ends the server in order.
  kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(30000), 0) << run.Output();
  const std::string log = ReadFile(dir.path + "/run/orvex.log");
  EXPECT_NE(log.find("orvex : stop signal received"), std::string::npos) << log;
  EXPECT_NE(log.find("orvex : ORVEX ended"), std::string::npos) << log;
  EXPECT_EQ(log.find(kPassword), std::string::npos);
}

// Without a password typed at the prompt, the script says how to set one, and that line does it.
TEST(RunScript, WithoutAPasswordPrintsTheCommandThatSetsOne) {
  TempDir dir;
  mkdir((dir.path + "/runtime").c_str(), 0700);
  auto env = FreshEnvironment(dir);
  Terminal run(RunScript(), env, kUnset);
  ASSERT_TRUE(run.WaitFor("Password for viewers", 60000)) << run.Output();
  run.Type("\n");
  ASSERT_TRUE(run.WaitFor("Ctrl-C ends the server.", 90000)) << run.Output();
  EXPECT_NE(run.Output().find("No password is set"), std::string::npos) << run.Output();
  const std::vector<std::string> commands = PrintedCommands(run.Output());
  ASSERT_EQ(commands.size(), 6u) << run.Output();
  const std::string &set = commands[1];
  ASSERT_NE(set.find("orvex-password"), std::string::npos) << set;
  EXPECT_EQ(std::system(("echo " + std::string(kPassword) + " | " + set).c_str()), 0);
  // It went to the profile the script runs on.
  EXPECT_EQ(std::system((set + " -check").c_str()), 0);
  kill(run.Pid(), SIGINT);
  EXPECT_EQ(run.Wait(30000), 0) << run.Output();
}

// A port taken by another program, for the whole test: listening on every address. The port lies below
// the range the system gives outgoing connections, and the port 100 above it was free a moment ago, so
// that the HTTP case's RFB port is not taken by another test's connection first.
class TakenPort {
public:
  TakenPort() {
    int port = 0;
    for (int attempt = 0; attempt < 50 && port == 0; ++attempt) {
      const int p = orvtest::FreePort();
      if (p > 1124 && p + 100 < 32768 && orvtest::PortFree(p + 100)) port = p;
    }
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t n = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~TakenPort() { close(fd_); }
  int Port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

// A profile that fixes the port (AutoPortSelect 0) at a port that another program holds, or whose HTTP
// port (100 below) it holds: the script says so in one line and ends with status 1; the server's log
// says it at level 0 with the port and the system's reason.
TEST(RunScript, EndsWithAClearLineWhenThePortIsTaken) {
  TakenPort taken;
  ASSERT_GT(taken.Port(), 1124);
  const struct {
    const char *what;
    int rfbPort;
    const char *line;
  } cases[] = {
      {"RFB", taken.Port(), "unable to listen on port "},
      {"HTTP", taken.Port() + 100, "unable to serve HTTP on port "},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    mkdir((dir.path + "/runtime").c_str(), 0700);
    auto env = FreshEnvironment(dir);
    env["OS2_INI"] = dir.path + "/user.ini";
    const std::string bin = shelltest::BinDir();
    const std::string profile = "OS2_INI=" + env["OS2_INI"] + " ";
    ASSERT_EQ(std::system((profile + bin + "/prfedit set Vantrel AutoPortSelect 0 && " + profile + bin +
                           "/prfedit set Vantrel PortNumber " + std::to_string(c.rfbPort) + " && echo " +
                           kPassword + " | " + profile + bin + "/orvex-password")
                              .c_str()),
              0);
    Terminal run(RunScript(), env, {"DISPLAY", "OS2_DISPLAY", "XDG_RUNTIME_DIR"});
    EXPECT_EQ(run.Wait(120000), 1) << run.Output();
    const std::string expected =
        std::string("run: ORVEX is ") + c.line + std::to_string(taken.Port()) + ": Address already in use";
    EXPECT_NE(run.Output().find(expected), std::string::npos) << run.Output();
    const std::string log = ReadFile(dir.path + "/run/orvex.log");
    EXPECT_NE(log.find(std::string("] orvserver : ") + c.line + std::to_string(taken.Port()) +
                       ": Address already in use"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("orvex : ORVEX ended"), std::string::npos) << log;
  }
}

}  // namespace
