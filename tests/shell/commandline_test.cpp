// The command line of a second start, with real processes: the test plays the running copy (it holds
// the running-instance memory and records the commands that reach its service window) and starts the
// program with options; the program's message boxes are reported by the probe build of it.
#include <arpa/inet.h>

#include <mutex>

#include "child.h"
#include "orvex.h"
#include "shelltest.h"

using shelltest::Child;
using shelltest::WaitFor;

namespace {

struct Command {
  unsigned number;
  unsigned long parameter;
  bool operator==(const Command &o) const { return number == o.number && parameter == o.parameter; }
};

std::mutex g_lock;
std::vector<Command> g_commands;

MRESULT EXPENTRY ServiceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    std::lock_guard<std::mutex> l(g_lock);
    g_commands.push_back({SHORT1FROMMP(mp1), (unsigned long)LONGFROMMP(mp2)});
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class CommandLine : public shelltest::Workstation {
protected:
  // Holds the running-instance memory with the handle of a recording window (0: not yet published).
  void BeRunningCopy(bool publish = true) {
    std::atomic<HWND> made{0};
    StartProgram([&made, publish](HAB hab, HMQ) {
      WinRegisterClass(hab, "Test.Service", ServiceProc, 0, 0);
      HWND w = WinCreateWindow(HWND_OBJECT, "Test.Service", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr,
                               nullptr);
      APIRET rc = NO_ERROR;
      CreateInstanceMemory(&rc);
      if (publish) PublishInstanceWindow(rc, w);
      made = w;
      Loop(hab);
      ReleaseInstanceMemory();
      WinDestroyWindow(w);
    });
    ASSERT_TRUE(WaitFor([&made] { return made.load() != 0; }));
  }
  // Runs the program with the arguments; returns its box lines (and checks that it ended with 0).
  std::vector<std::string> Run(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"orvex_probe"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child probe(argv, dir_);
    std::vector<std::string> lines = probe.Rest();
    EXPECT_EQ(probe.Wait(), 0);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) {
      EXPECT_EQ(lines.back(), "exit 0");
      lines.pop_back();
    }
    Idle();
    return lines;
  }
  // The commands that reached the window, once there are at least 'atLeast' of them: the program's
  // posts travel between processes and may still be on their way after it has ended.
  std::vector<Command> Commands(size_t atLeast = 0) {
    WaitFor([atLeast] {
      std::lock_guard<std::mutex> l(g_lock);
      return g_commands.size() >= atLeast;
    });
    Idle();
    std::lock_guard<std::mutex> l(g_lock);
    std::vector<Command> c = g_commands;
    g_commands.clear();
    return c;
  }
};

const char kNoInstance[] = "box TALIN|No existing instance of ORVEX could be contacted.";
const char kUsage[] =
    "box ORVEX Usage|To send signal to running copy, use: orvex [-kill] [-connect <host>] [-connect] "
    "[-settings] [-about]";
const char kUnresolved[] = "box Add New Client Error|Unable to resolve host name";

TEST_F(CommandLine, OptionsPostTheirCommandsInOrder) {
  BeRunningCopy();
  const unsigned long seven = inet_addr("10.0.0.7");
  struct Case {
    std::vector<std::string> args;
    std::vector<Command> commands;
    std::vector<std::string> boxes;
  } cases[] = {
      {{"-KILL"}, {{6, 0}}, {}},
      {{"-Settings"}, {{1, 0}}, {}},
      {{"-about", "-kill"}, {{5, 0}, {6, 0}}, {}},
      {{"-about-kill"}, {{5, 0}, {6, 0}}, {}},
      {{"-connect"}, {{2, 0}}, {}},
      {{"-connect", "10.0.0.7"}, {{3, seven}}, {}},
      {{"-connect", "10.0.0.7", "-about"}, {{3, seven}, {5, 0}}, {}},
      {{"-about", "foo", "-kill"}, {{5, 0}}, {kUsage}},
      {{"-aboutx"}, {{5, 0}}, {kUsage}},
      {{"-connect", "no-such-host.invalid", "-about"}, {{5, 0}}, {kUnresolved}},
  };
  for (const auto &c : cases) {
    std::string name;
    for (const auto &a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    EXPECT_EQ(Run(c.args), c.boxes);
    EXPECT_EQ(Commands(c.commands.size()), c.commands);
  }
}

TEST_F(CommandLine, WithoutARunningCopyEveryOptionSaysSoAndNoServerStarts) {
  EXPECT_EQ(Run({"-settings", "-connect"}), (std::vector<std::string>{kNoInstance, kNoInstance}));
  // A name that does not resolve shows only the resolve error.
  EXPECT_EQ(Run({"-connect", "no-such-host.invalid"}), (std::vector<std::string>{kUnresolved}));
  EXPECT_EQ(FindRunningInstance(), 0u);
}

TEST_F(CommandLine, ACopyThatHasNotPublishedItsWindowIsNotContacted) {
  BeRunningCopy(false);
  EXPECT_EQ(Run({"-about"}), (std::vector<std::string>{kNoInstance}));
  EXPECT_TRUE(Commands().empty());
}

TEST_F(CommandLine, ALineLongerThanTheBufferIsRefusedWhole) {
  BeRunningCopy();
  std::vector<std::string> args = {"-about", "-connect", std::string(600, 'h')};
  EXPECT_EQ(Run(args), (std::vector<std::string>{kUsage}));
  EXPECT_TRUE(Commands().empty());
}

}  // namespace
