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
  Command(unsigned n, unsigned long p, std::string t = "") : number(n), parameter(p), text(std::move(t)) {}
  unsigned number;
  unsigned long parameter;
  std::string text;  // for a host text: what the running copy takes out of the mailbox (the slot is not kept)
  bool operator==(const Command &o) const {
    return number == o.number && parameter == o.parameter && text == o.text;
  }
};

std::mutex g_lock;
std::vector<Command> g_commands;

MRESULT EXPENTRY ServiceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    Command c{SHORT1FROMMP(mp1), (unsigned long)LONGFROMMP(mp2), ""};
    if (c.number == OrvCmdConnectText) {
      char text[kOrvConnectTextMax + 1];
      c.text = TakeConnectText((ULONG)c.parameter, text, sizeof(text)) ? text : "<empty slot>";
      c.parameter = 0;
    }
    std::lock_guard<std::mutex> l(g_lock);
    g_commands.push_back(c);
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
const char kMalformed[] = "box Add New Client Error|Unable to process specified hostname and display/port";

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
      // Any other host text reaches the running copy as text, to be resolved there for either family.
      {{"-connect", "[::1]:1"}, {{7, 0, "[::1]:1"}}, {}},
      {{"-connect", "[FD00::2]::5901", "-about"}, {{7, 0, "[fd00::2]::5901"}, {5, 0}}, {}},
      {{"-connect", "localhost"}, {{7, 0, "localhost"}}, {}},
      {{"-connect", "10.0.0.7:2"}, {{7, 0, "10.0.0.7:2"}}, {}},
      {{"-connect", "[::1]:1", "-connect", "localhost::7"}, {{7, 0, "[::1]:1"}, {7, 0, "localhost::7"}}, {}},
      {{"-connect", "[::1]::70000", "-about"}, {{5, 0}}, {kMalformed}},
      {{"-connect", "[localhost]:1"}, {}, {kMalformed}},
      {{"-connect", "no-such-host.invalid:1"}, {}, {kUnresolved}},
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
  EXPECT_EQ(Run({"-connect", "[::1]:1"}), (std::vector<std::string>{kNoInstance}));
  EXPECT_EQ(FindRunningInstance(), 0u);
  ULONG slot = 0;
  EXPECT_FALSE(LeaveConnectText("[::1]:1", &slot)) << "no mailbox without a running copy";
}

// The mailbox's slots: each text comes out once, as it went in; a full mailbox refuses, and a slot given
// back (its command could not be posted) is free again. Texts are left here without a command, so the
// running copy takes none of them.
TEST_F(CommandLine, TheMailboxHandsOutEachSlotOnce) {
  BeRunningCopy();
  std::vector<ULONG> slots;
  for (unsigned i = 0; i < kOrvConnectSlots; i++) {
    ULONG slot = 99;
    ASSERT_TRUE(LeaveConnectText(("host" + std::to_string(i)).c_str(), &slot));
    slots.push_back(slot);
  }
  ULONG slot = 99;
  EXPECT_FALSE(LeaveConnectText("one-too-many", &slot));
  EXPECT_FALSE(LeaveConnectText(std::string(kOrvConnectTextMax + 1, 'h').c_str(), &slot));
  ReturnConnectSlot(slots[3]);
  ASSERT_TRUE(LeaveConnectText("again", &slot));
  EXPECT_EQ(slot, slots[3]);
  char text[kOrvConnectTextMax + 1];
  ASSERT_TRUE(TakeConnectText(slots[0], text, sizeof(text)));
  EXPECT_STREQ(text, "host0");
  EXPECT_FALSE(TakeConnectText(slots[0], text, sizeof(text))) << "taken twice";
  ASSERT_TRUE(TakeConnectText(slot, text, sizeof(text)));
  EXPECT_STREQ(text, "again");
  EXPECT_FALSE(TakeConnectText(kOrvConnectSlots, text, sizeof(text)));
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
