// Shared fixture of the shell and settings tests: a headless workstation with its own user profile and
// runtime directory, a thread that answers the message boxes the code under test shows (and records
// them), and helpers to run PM code on a program thread with its own queue.
#ifndef TESTS_SHELL_SHELLTEST_H
#define TESTS_SHELL_SHELLTEST_H

#define INCL_WIN
#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/loopback.h"
#include "common/wait.h"
#include "orvpasswd.h"

namespace shelltest {

struct Box {
  std::string caption;
  std::string text;  // line breaks of the wrapped text turned back into blanks
  HWND owner = 0;
};

// Text with every run of blanks and line breaks made one blank, so wrapped box texts compare.
inline std::string Flat(const std::string &s) {
  std::string out;
  for (char c : s) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

inline std::string WindowText(HWND hwnd) {
  char buf[2048] = "";
  WinQueryWindowText(hwnd, sizeof(buf), buf);
  return buf;
}

// Answers message boxes (frame identifier 10001) with their first button while it runs.
class BoxWatcher {
public:
  void Start() {
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ~BoxWatcher() { Stop(); }

  std::vector<Box> Boxes() {
    std::lock_guard<std::mutex> l(lock_);
    return boxes_;
  }
  size_t Count() {
    std::lock_guard<std::mutex> l(lock_);
    return boxes_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> l(lock_);
    boxes_.clear();
  }
  // While held, boxes are recorded but left open (so a test can look at what is behind them).
  std::atomic<bool> hold{false};

private:
  void Run() {
    HAB hab = WinInitialize(0);
    std::vector<HWND> seen;
    while (!stop_) {
      HWND box = WinWindowFromID(HWND_DESKTOP, 10001);
      if (box && WinIsWindowVisible(box)) {
        bool known = false;
        for (HWND h : seen) known = known || h == box;
        if (!known) {
          Box b;
          b.caption = WindowText(box);
          b.text = Flat(WindowText(WinWindowFromID(box, 0xfffe)));
          b.owner = WinQueryWindow(box, QW_OWNER);
          {
            std::lock_guard<std::mutex> l(lock_);
            boxes_.push_back(b);
          }
          seen.push_back(box);
        }
        if (!hold) {
          WinPostMsg(box, WM_COMMAND, MPFROMSHORT(MBID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, 0));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WinTerminate(hab);
  }
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<Box> boxes_;
};

inline bool WaitFor(const std::function<bool()> &cond, int ms = 10000) { return orvtest::WaitFor(cond, ms); }

// A fresh directory under the build's temporary space, removed by the fixture.
inline std::string MakeTempDir(const char *tag) {
  std::string tmpl = std::string("/tmp/orvtest-") + tag + "-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  const char *made = mkdtemp(buf.data());
  return made ? made : "";
}

class Workstation : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = MakeTempDir("shell");
    ASSERT_FALSE(dir_.empty());
    profile_ = dir_ + "/os2.ini";
    setenv("OS2_INI", profile_.c_str(), 1);
    setenv("OS2_RUNTIME", (dir_ + "/run").c_str(), 1);
    ConfigureBeforeStart();
    ASSERT_TRUE(Os2GfxConfigure(1024, 768, 32, "headless"));
    ASSERT_TRUE(Os2EmuStart());
    hab_ = WinInitialize(0);
    hmq_ = WinCreateMsgQueue(hab_, 0);
    ASSERT_NE(hmq_, NULLHANDLE);
    boxes_.Start();
  }
  void TearDown() override {
    boxes_.Stop();
    if (program_.joinable()) {
      if (programQueue_) WinPostQueueMsg(programQueue_, WM_QUIT, 0, 0);
      program_.join();
    }
    WinDestroyMsgQueue(hmq_);
    WinTerminate(hab_);
    Os2EmuStop();
    Os2EmuSetConfig("OS2_VERSION", nullptr);
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  virtual void ConfigureBeforeStart() {}

  // Runs body on a program thread with a PM queue; done_ is set when it returns.
  void StartProgram(std::function<void(HAB, HMQ)> body) {
    std::atomic<bool> ready{false};
    done_ = false;
    program_ = std::thread([this, body, &ready] {
      HAB hab = WinInitialize(0);
      HMQ hmq = WinCreateMsgQueue(hab, 0);
      programQueue_ = hmq;
      ready = true;
      body(hab, hmq);
      programQueue_ = 0;
      WinDestroyMsgQueue(hmq);
      WinTerminate(hab);
      done_ = true;
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool JoinProgram(int ms = 10000) {
    if (!WaitFor([this] { return done_.load(); }, ms)) return false;
    program_.join();
    return true;
  }
  static bool Loop(HAB hab) {
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &q);
    return true;
  }
  void Idle() { Os2EmuWaitIdle(3000, 30); }

  // Profile helpers on the user profile.
  static void SetKey(const char *key, const char *value) {
    PrfWriteProfileString(HINI_USERPROFILE, "Vantrel", key, value);
  }
  // The profile of a server for the tests: the password "test" in its stored form, a fixed free port,
  // no HTTP server. Returns the port.
  static int ServerProfile() {
    const int port = orvtest::FreePort();
    orvPasswd::FromText stored("test");
    PrfWriteProfileData(HINI_USERPROFILE, "Vantrel", "Password", stored.Data(), 8);
    SetKey("AutoPortSelect", "0");
    SetKey("PortNumber", std::to_string(port).c_str());
    SetKey("HTTPConnect", "0");
    return port;
  }
  static std::string GetKey(const char *key, bool *present = nullptr) {
    char buf[4096] = "";
    ULONG size = 0;
    bool has = PrfQueryProfileSize(HINI_USERPROFILE, "Vantrel", key, &size);
    if (present) *present = has;
    if (!has) return "";
    PrfQueryProfileString(HINI_USERPROFILE, "Vantrel", key, "", buf, sizeof(buf));
    return buf;
  }

  std::string dir_, profile_;
  HAB hab_ = 0;
  HMQ hmq_ = 0;
  BoxWatcher boxes_;
  std::thread program_;
  std::atomic<HMQ> programQueue_{0};
  std::atomic<bool> done_{false};
};

}  // namespace shelltest

#endif
