// The applet's protocol code, run headless (GlimraLiveProbe) against ORVEX serving the demo desktop on a
// headless workstation: it authenticates with the password, its first update in each encoding it offers
// equals the emulated screen, a moved window arrives as CopyRect, and wrong passwords are refused cleanly
// while the server goes on serving.
#include <gtest/gtest.h>

#include <os2.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/demoserver.h"
#include "common/wait.h"

extern char **environ;

namespace {

const int W = 1024, H = 768;
const char kPassword[] = "glimra42";

using orvtest::WaitFor;

// The names of a comma-separated list.
std::set<std::string> Names(const std::string &list) {
  std::set<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) out.insert(list.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// Whether every name of 'names' is one of 'allowed'.
bool Within(const std::set<std::string> &names, const std::set<std::string> &allowed) {
  return std::includes(allowed.begin(), allowed.end(), names.begin(), names.end());
}

// One run of the probe: a Java process whose standard input and output the test holds.
class LiveProbe {
public:
  LiveProbe(int port, const std::string &password, const std::string &encoding, const std::string &bpp) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    if (pipe2(out, O_CLOEXEC) != 0) {
      close(in[0]);
      close(in[1]);
      return;
    }
    std::string classpath = std::string(ORV_APPLET_JAR) + ":" + ORV_PROBE_DIR;
    std::string portText = std::to_string(port);
    std::vector<std::string> args = {"java",
                                     "-Djava.awt.headless=true",
                                     "-cp",
                                     classpath,
                                     "GlimraLiveProbe",
                                     "127.0.0.1",
                                     portText,
                                     password,
                                     encoding,
                                     bpp};
    std::vector<char *> argv;
    for (std::string &s : args) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // Spawned rather than forked: the test process runs the workstation's threads.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    if (posix_spawnp(&pid, "java", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    toProbe = in[1];
    fromProbe = out[0];
  }
  ~LiveProbe() {
    Finish();
    if (fromProbe >= 0) close(fromProbe);
  }

  // The next line the probe prints, without its end; empty when it ended or stayed silent for a minute.
  std::string Line() {
    while (true) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return line;
      }
      pollfd p{fromProbe, POLLIN, 0};
      char buf[256];
      ssize_t n = fromProbe >= 0 && poll(&p, 1, 60000) == 1 ? read(fromProbe, buf, sizeof buf) : 0;
      if (n <= 0) {
        std::string rest;
        rest.swap(pending);
        return rest;
      }
      pending.append(buf, static_cast<size_t>(n));
    }
  }
  void Command(const std::string &text) {
    std::string line = text + "\n";
    if (toProbe >= 0 && write(toProbe, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      ADD_FAILURE() << "the probe no longer reads its commands";
    }
  }
  void Pointer(int mask, int x, int y) {
    Command("pointer " + std::to_string(mask) + " " + std::to_string(x) + " " + std::to_string(y));
  }
  // Asks for the picture; the encodings seen so far come back, the pixels (ARGB) land in 'pixels'.
  std::string Dump(std::vector<uint32_t> &pixels) {
    std::string file = "/tmp/glimralive-" + std::to_string(getpid()) + ".dump";
    unlink(file.c_str());
    Command("dump " + file);
    std::string reply = Line();
    pixels.clear();
    std::ifstream in(file, std::ios::binary);
    auto word = [&in]() {
      unsigned char b[4] = {};
      in.read(reinterpret_cast<char *>(b), 4);
      return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    };
    if (in && word() == uint32_t(W) && word() == uint32_t(H)) {
      pixels.resize(size_t(W) * H);
      for (uint32_t &p : pixels) p = word();
      if (!in) pixels.clear();
    }
    unlink(file.c_str());
    return reply.compare(0, 7, "dumped:") == 0 ? reply.substr(7) : "?" + reply;
  }
  // Ends the probe (closing its input tells it to) and returns its exit code.
  int Finish() {
    if (toProbe >= 0) {
      close(toProbe);
      toProbe = -1;
    }
    if (pid > 0) {
      int status = 0;
      waitpid(pid, &status, 0);
      pid = -1;
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return code;
  }

private:
  pid_t pid = -1;
  int toProbe = -1, fromProbe = -1;
  int code = -1;
  std::string pending;
};

// The BGR233 pixel of a screen colour with the rounding of the RFB scaling rule, and the colour the
// applet shows for it (each primary scaled back to 0..255, rounded).
uint32_t Through233(uint32_t rgb) {
  auto down = [](uint32_t v, uint32_t max) { return (v * max + 127) / 255; };
  auto up = [](uint32_t v, uint32_t max) { return (v * 255 + max / 2) / max; };
  uint32_t r = down((rgb >> 16) & 255, 7), g = down((rgb >> 8) & 255, 7), b = down(rgb & 255, 3);
  return up(r, 7) << 16 | up(g, 7) << 8 | up(b, 3);
}

// ORVEX's engine on the demo desktop, asking for the password.
class AppletAgainstOrvex : public orvtest::DemoServerTest {
protected:
  AppletAgainstOrvex() : DemoServerTest(kPassword) {}

  // Pixels of the applet's picture that differ from the screen (see the fixture); -1 when the picture or
  // the screen could not be read.
  long Differences(const std::vector<uint32_t> &picture, bool eightBit, std::string *where = nullptr) {
    return DemoServerTest::Differences(
        picture, [eightBit](uint32_t s) { return 0xFF000000u | (eightBit ? Through233(s) : s); }, where);
  }

  // Asks the probe for its picture until it equals the screen and the encodings seen include 'need'
  // (at most ten seconds); returns the last difference count and the encodings seen.
  long Settle(LiveProbe &probe, bool eightBit, const std::string &need, std::string &seen) {
    long diff = -1;
    std::string where;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      std::vector<uint32_t> picture;
      seen = probe.Dump(picture);
      diff = Differences(picture, eightBit, &where);
      if (diff == 0 && seen.find(need) != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < end);
    if (diff != 0) ADD_FAILURE() << diff << " pixels differ, " << where;
    return diff;
  }
};

TEST_F(AppletAgainstOrvex, FirstUpdateInEachEncodingEqualsTheScreenAndMovesComeAsCopyRect) {
  struct Case {
    const char *encoding, *bpp;
  };
  const Case cases[] = {{"Raw", "32"}, {"RRE", "32"}, {"CoRRE", "32"}, {"Hextile", "32"}, {"Hextile", "8"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.encoding << " in " << c.bpp << " bits");
    const bool eightBit = std::string(c.bpp) == "8";
    LiveProbe probe(port, kPassword, c.encoding, c.bpp);
    // The whole desktop in the preferred encoding, a piece raw only where that form is not longer (the
    // probe names a raw piece that the encoding would surely have sent shorter).
    const std::string first = probe.Line();
    ASSERT_EQ(first.compare(0, 6, "first:"), 0) << first;
    EXPECT_EQ(Names(first.substr(6)).count(c.encoding), 1u) << first;
    EXPECT_TRUE(Within(Names(first.substr(6)), {c.encoding, "Raw"})) << first;
    std::string seen;
    EXPECT_EQ(Settle(probe, eightBit, c.encoding, seen), 0) << "the first update differs from the screen";

    // The window dragged by its title bar with the applet's pointer: its pixels are copied, what it
    // uncovered comes in the encoding. Every step waits for the state it needs.
    WinSetActiveWindow(HWND_DESKTOP, demo.dragFrame);
    ASSERT_TRUE(WaitFor([&] { return WinQueryActiveWindow(HWND_DESKTOP) == demo.dragFrame; }, 10000));
    SWP before, after;
    ASSERT_TRUE(WinQueryWindowPos(demo.dragFrame, &before));
    const HWND title = WinWindowFromID(demo.dragFrame, FID_TITLEBAR);
    SWP bar;
    ASSERT_TRUE(WinQueryWindowPos(title, &bar));
    POINTL grip{bar.x + bar.cx / 2, bar.y + bar.cy / 2};  // the middle of the title bar, on the screen
    WinMapWindowPoints(demo.dragFrame, HWND_DESKTOP, &grip, 1);
    const int x = grip.x, y = H - 1 - grip.y;  // RFB rows count from the top
    probe.Pointer(0, x, y);
    ASSERT_TRUE(WaitFor(
        [&] {
          POINTL p{-1, -1};
          return WinQueryPointerPos(HWND_DESKTOP, &p) && p.x == x &&
                 WinWindowFromPoint(HWND_DESKTOP, &p, TRUE) == title;
        },
        10000))
        << "the pointer is not over the title bar";
    probe.Pointer(1, x, y);
    // What PM shows when the press was not taken, for whoever reads a failure.
    auto state = [&] {
      POINTL p{-1, -1};
      WinQueryPointerPos(HWND_DESKTOP, &p);
      SWP now{};
      WinQueryWindowPos(demo.dragFrame, &now);
      return testing::Message() << "pointer " << p.x << "," << p.y << " over "
                                << WinWindowFromPoint(HWND_DESKTOP, &p, TRUE) << " (title " << title
                                << "), capture " << WinQueryCapture(HWND_DESKTOP) << ", active "
                                << WinQueryActiveWindow(HWND_DESKTOP) << " (frame " << demo.dragFrame
                                << "), frame at " << now.x << "," << now.y << " " << now.cx << "x" << now.cy
                                << " flags " << now.fl;
    };
    ASSERT_TRUE(WaitFor([&] { return WinQueryCapture(HWND_DESKTOP) == demo.dragFrame; }, 10000))
        << "the drag did not start: " << state();
    for (int step = 1; step <= 8; step++) {
      probe.Pointer(1, x - 10 * step, y + 5 * step);
      EXPECT_TRUE(WaitFor(
          [&] {
            return WinQueryWindowPos(demo.dragFrame, &after) && after.x == before.x - 10 * step &&
                   after.y == before.y - 5 * step;
          },
          10000))
          << "step " << step << ": at " << after.x << "," << after.y;
    }
    probe.Pointer(0, x - 80, y + 40);
    EXPECT_TRUE(WaitFor([&] { return WinQueryCapture(HWND_DESKTOP) != demo.dragFrame; }, 10000))
        << "the drag did not end";
    ASSERT_TRUE(WinQueryWindowPos(demo.dragFrame, &after));
    EXPECT_EQ(after.x, before.x - 80);
    EXPECT_EQ(after.y, before.y - 40);
    EXPECT_EQ(Settle(probe, eightBit, "CopyRect", seen), 0) << "after the move";
    EXPECT_NE(seen.find("CopyRect"), std::string::npos) << seen;
    EXPECT_EQ(Names(seen).count(c.encoding), 1u) << seen;
    EXPECT_TRUE(Within(Names(seen), {"CopyRect", c.encoding, "Raw"})) << "no other kind of rectangle: " << seen;
    EXPECT_EQ(probe.Finish(), 0);
    WinSetWindowPos(demo.dragFrame, HWND_TOP, before.x, before.y, 0, 0, SWP_MOVE);
  }
}

TEST_F(AppletAgainstOrvex, OnlyTheRightPasswordIsAcceptedAndRefusalsLeaveTheServerServing) {
  struct Case {
    const char *password;
    bool accepted;
  };
  const Case cases[] = {
      {"glimra41", false}, {"glimra42 and more", true},  // only the first eight characters count
      {"glimra4", false},  {"", false},
      {kPassword, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.password);
    LiveProbe probe(port, c.password, "Hextile", "32");
    std::string line = probe.Line();
    if (c.accepted) {
      EXPECT_EQ(line, "first:Hextile");
      EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() == 1; }, 10000));
    } else {
      EXPECT_EQ(line, "error: Authentication failed");
      EXPECT_EQ(server->CountAuthClients(), 0);
    }
    EXPECT_EQ(probe.Finish(), c.accepted ? 0 : 2);
    // The connection is gone from the server either way.
    EXPECT_TRUE(WaitFor([&] { return server->CountAuthClients() + server->CountUnauthClients() == 0; }, 10000));
  }
}

}  // namespace
