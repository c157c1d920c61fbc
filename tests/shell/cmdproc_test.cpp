// A second start of the real program is a command process: it ends by itself, tells its boxes on standard
// error (its own headless screen has nobody to answer them), and opens no X display even when the
// environment asks for one.
#include <netinet/in.h>
#include <sys/socket.h>

#include "child.h"
#include "common/loopback.h"
#include "orvex.h"
#include "orvpasswd.h"
#include "shelltest.h"

using shelltest::Child;
using shelltest::WaitFor;

namespace {

// Sets environment variables for the processes started meanwhile (NULL: unset); restores them after.
class Env {
public:
  Env(std::initializer_list<std::pair<const char *, const char *>> values) {
    for (const auto &v : values) {
      const char *old = getenv(v.first);
      saved_.push_back({v.first, old != nullptr, old ? old : ""});
      if (v.second)
        setenv(v.first, v.second, 1);
      else
        unsetenv(v.first);
    }
  }
  ~Env() {
    for (const auto &s : saved_) {
      if (s.had)
        setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        unsetenv(s.name.c_str());
    }
  }

private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

struct Result {
  int exit;                        // -1: it did not end by itself (and was killed)
  std::vector<std::string> lines;  // standard output and error
  bool Has(const std::string &line) const {
    for (const auto &l : lines)
      if (l == line) return true;
    return false;
  }
  std::string All() const {
    std::string s;
    for (const auto &l : lines) s += l + "\n";
    return s;
  }
};

const char kNoInstance[] = "TALIN: No existing instance of ORVEX could be contacted. [OK]";
const char kAnother[] = "TALIN: Another instance of ORVEX is already running. [OK]";

class CommandProcess : public shelltest::Workstation {
protected:
  void SetUp() override {
    shelltest::Workstation::SetUp();
    port_ = ServerProfile();
  }
  std::unique_ptr<Child> StartServer() {
    auto server = std::make_unique<Child>(std::vector<std::string>{"orvex"}, dir_);
    EXPECT_TRUE(WaitFor([] { return FindRunningInstance() != 0; }, 20000));
    return server;
  }
  // Runs orvex with the arguments; nothing answers its boxes, so it must end on its own.
  Result Orvex(const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"orvex"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child c(argv, dir_, -1, true);
    Result r;
    r.lines = c.Rest(20000);
    r.exit = c.Wait(20000);
    return r;
  }
  int port_ = 0;
};

TEST_F(CommandProcess, AgainstARunningServerEachStartEndsByItself) {
  auto server = StartServer();
  const HWND window = FindRunningInstance();
  Result about = Orvex({"-about"});
  EXPECT_EQ(about.exit, 0);
  EXPECT_FALSE(about.Has(kNoInstance)) << about.All();
  // A start without options finds the running copy, says so on the terminal and ends.
  Result again = Orvex({});
  EXPECT_EQ(again.exit, 0);
  EXPECT_TRUE(again.Has(kAnother)) << again.All();
  EXPECT_EQ(FindRunningInstance(), window);
  Result kill = Orvex({"-kill"});
  EXPECT_EQ(kill.exit, 0);
  EXPECT_EQ(server->Wait(20000), 0);
  EXPECT_EQ(FindRunningInstance(), 0u);
}

TEST_F(CommandProcess, WithoutAServerItsBoxesGoToTheTerminal) {
  Result r = Orvex({"-about", "-connect", "no-such-host.invalid", "-bogus", "-kill"});
  EXPECT_EQ(r.exit, 0);
  const std::vector<std::string> boxes = {
      kNoInstance,
      "Add New Client Error: Unable to resolve host name [OK]",
      "ORVEX Usage: To send signal to running copy, use:",
      "  orvex [-kill] [-connect <host>] [-connect] [-settings] [-about] [OK]",
  };
  std::vector<std::string> seen;
  for (const auto &l : r.lines)
    for (const auto &b : boxes)
      if (l == b) seen.push_back(l);
  EXPECT_EQ(seen, boxes) << r.All();  // in order, each once: scanning stopped at -bogus
  EXPECT_EQ(FindRunningInstance(), 0u);
}

// The environment asks for an X display, and there is none: a command process does not need one.
TEST_F(CommandProcess, InX11ModeItOpensNoDisplay) {
  std::unique_ptr<Child> server;
  {
    Env x11({{"OS2_DISPLAY", "x11"}, {"DISPLAY", nullptr}});
    Result alone = Orvex({"-settings"});
    EXPECT_EQ(alone.exit, 0);  // 1 would mean PM could not start
    EXPECT_TRUE(alone.Has(kNoInstance)) << alone.All();
  }
  server = StartServer();  // headless, as the test's environment says
  {
    Env x11({{"OS2_DISPLAY", "x11"}, {"DISPLAY", nullptr}});
    Result again = Orvex({});
    EXPECT_EQ(again.exit, 0);
    EXPECT_TRUE(again.Has(kAnother)) << again.All();
    EXPECT_EQ(Orvex({"-kill"}).exit, 0);
  }
  EXPECT_EQ(server->Wait(20000), 0);
}

}  // namespace
