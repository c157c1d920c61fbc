// The running-instance protocol across real processes: a server-like process publishes its window handle in
// named memory; a second process finds it and commands the window with WM_COMMAND; after SIGKILL the memory
// is gone, the old handle is refused, and a new process claims the memory; another user can do neither.
#include <os2.h>
#include <os2emu.h>

#include "common/otheruser.h"
#include "peer.h"

#include <gtest/gtest.h>

namespace {

const ULONG kRead = PAG_READ;

TEST(RunningInstance, PublishCommandKillReclaim) {
  const std::string name = "\\SHAREMEM\\VANTREL.TEST.INSTANCE" + std::to_string(getpid());
  HAB hab = WinInitialize(0);
  ASSERT_NE(hab, 0u);

  Peer first({"publish-window", name});
  std::string ready = first.Line();
  ASSERT_EQ(ready.compare(0, 6, "ready "), 0) << ready;
  HWND published = HWND(std::strtoul(ready.c_str() + 6, nullptr, 16));

  PVOID p = nullptr;
  ASSERT_EQ(DosGetNamedSharedMem(&p, name.c_str(), kRead), NO_ERROR);
  EXPECT_EQ(*static_cast<ULONG *>(p), published);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR); // a second start lets go at once
  EXPECT_TRUE(WinPostMsg(published, WM_COMMAND, MPFROMSHORT(5), MPVOID));
  EXPECT_EQ(first.Line(), "command 5");

  // Another user's part needs a user that can run the peer from this build.
  const std::string cannot = orvtest::WhyOtherUserCannotRun({Peer::Dir() + "/kernel_peer"});
  if (cannot.empty()) {
    // Another user, pointed at our runtime directory: reads nothing, posts nothing.
    char runtime[512];
    ASSERT_TRUE(Os2EmuQueryConfig("OS2_RUNTIME", runtime, sizeof(runtime)));
    setenv("OS2_RUNTIME", runtime, 1);
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", unsigned(published));
    Peer other({"post-instance", name, hex}, orvtest::kOtherUser);
    std::string read = other.Line();
    EXPECT_EQ(read.compare(0, 11, "read error "), 0) << read;
    EXPECT_EQ(other.Line(), "refused");
    other.Wait();
  }
  // The same user's second start gets through; nothing else arrived before it.
  char hex[16];
  std::snprintf(hex, sizeof(hex), "%x", unsigned(published));
  {
    Peer second({"post-instance", name, hex});
    char expect[32];
    std::snprintf(expect, sizeof(expect), "read %x", unsigned(published));
    EXPECT_EQ(second.Line(), expect);
    EXPECT_EQ(second.Line(), "posted");
  }
  EXPECT_EQ(first.Line(), "command 1");

  first.Kill();
  EXPECT_EQ(DosGetNamedSharedMem(&p, name.c_str(), kRead), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(WinPostMsg(published, WM_COMMAND, MPFROMSHORT(5), MPVOID)); // the dead window is refused

  Peer next({"publish-window", name});
  std::string again = next.Line();
  ASSERT_EQ(again.compare(0, 6, "ready "), 0) << again;
  HWND fresh = HWND(std::strtoul(again.c_str() + 6, nullptr, 16));
  EXPECT_NE(fresh, published);
  EXPECT_FALSE(WinPostMsg(published, WM_COMMAND, MPFROMSHORT(5), MPVOID)); // still the old one's
  EXPECT_TRUE(WinPostMsg(fresh, WM_COMMAND, MPFROMSHORT(6), MPVOID));
  EXPECT_EQ(next.Line(), "command 6");
  EXPECT_EQ(next.Wait(), 0);
  WinTerminate(hab);
  if (!cannot.empty())
    GTEST_SKIP() << "the rest passed; another user's part did not run: " << cannot;
}

} // namespace
