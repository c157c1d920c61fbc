// Emulated processes as hook procedures see them (information segment, information blocks), and exit
// lists on normal and abnormal ends.
#include <os2.h>

#include "peer.h"
#include "os2emu.h"
#include "pmkernel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace {

// What a hook procedure does: take the local segment's address once, read the type byte later.
const unsigned char *LocalInfo() {
  SEL g = 0, l = 0;
  if (DosGetInfoSeg(&g, &l) != NO_ERROR)
    return nullptr;
  return static_cast<const unsigned char *>(MAKEP(l, 0));
}

TEST(InfoSeg, ShowsTheProcessTheCodeRunsFor) {
  const unsigned char *info = LocalInfo();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info[14], PT_PM); // the host is a PM program
  SEL g = 0, l = 0;
  ASSERT_EQ(DosGetInfoSeg(&g, &l), NO_ERROR);
  auto *gi = static_cast<const GINFOSEG *>(MAKEP(g, 0));
  ULONG v[2];
  DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, sizeof(v));
  EXPECT_EQ(gi->uchMajorVersion, v[0]);
  EXPECT_EQ(DosSelToFlat(0x1234), nullptr);

  auto vio = pmkernel::CreateProcess("CMD", PT_WINDOWABLEVIO);
  auto pm = pmkernel::CreateProcess("EDITOR", PT_PM);
  {
    pmkernel::InfoSegScope s(vio);
    EXPECT_EQ(info[14], PT_WINDOWABLEVIO);
    EXPECT_EQ(reinterpret_cast<const LINFOSEG *>(info)->pidCurrent, USHORT(vio->pid));
    {
      pmkernel::InfoSegScope inner(pm); // scopes nest
      EXPECT_EQ(info[14], PT_PM);
    }
    EXPECT_EQ(info[14], PT_WINDOWABLEVIO);
  }
  // A thread of the text session: its scope (default: the calling thread's process) shows it.
  std::thread t([&] {
    pmkernel::AssignThread(vio);
    pmkernel::InfoSegScope s;
    EXPECT_EQ(info[14], PT_WINDOWABLEVIO);
    PPIB pib = nullptr;
    PTIB tib = nullptr;
    ASSERT_EQ(DosGetInfoBlocks(&tib, &pib), NO_ERROR);
    EXPECT_EQ(pib->pib_ulpid, vio->pid);
    EXPECT_EQ(pib->pib_ultype, ULONG(PT_WINDOWABLEVIO));
    EXPECT_STREQ(pib->pib_pchcmd, "CMD");
    EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 1u); // the first thread of that process
  });
  t.join();
  PPIB pib = nullptr;
  ASSERT_EQ(DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
  EXPECT_EQ(pib->pib_ulpid, ULONG(getpid()));
  EXPECT_TRUE(pmkernel::EndProcess(vio->pid, 0));
  EXPECT_TRUE(pmkernel::EndProcess(pm->pid, 0));
  EXPECT_EQ(pmkernel::FindProcess(vio->pid), nullptr);
}

std::vector<ULONG> g_ran;
void APIENTRY First(ULONG code) {
  g_ran.push_back(100 + code);
  DosExitList(EXLST_EXIT, nullptr);
}
void APIENTRY Second(ULONG code) {
  g_ran.push_back(200 + code);
  DosExitList(EXLST_EXIT, nullptr);
}

TEST(ExitList, EmulatedProcessRunsItsListInOrder) {
  auto proc = pmkernel::CreateProcess("APP", PT_PM);
  std::thread t([&] {
    pmkernel::AssignThread(proc);
    EXPECT_EQ(DosExitList(EXLST_ADD | 0x200, Second), NO_ERROR);
    EXPECT_EQ(DosExitList(EXLST_ADD | 0x100, First), NO_ERROR);
    EXPECT_EQ(DosExitList(EXLST_REMOVE, First), NO_ERROR);
    EXPECT_EQ(DosExitList(EXLST_REMOVE, First), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(DosExitList(EXLST_ADD | 0x100, First), NO_ERROR);
    EXPECT_EQ(DosExitList(7, First), ERROR_INVALID_FUNCTION);
  });
  t.join();
  g_ran.clear();
  EXPECT_TRUE(pmkernel::EndProcess(proc->pid, 3, TC_KILLPROCESS));
  EXPECT_EQ(g_ran, (std::vector<ULONG>{100 + TC_KILLPROCESS, 200 + TC_KILLPROCESS}));
}

std::string ReadAll(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(ExitList, RunsOnNormalExitAndOnTerminationSignals) {
  TempDir t;
  struct Case {
    const char *how;
    int sig;
    ULONG code;
  } cases[] = {{"exit", 0, TC_EXIT},
               {"wait", SIGTERM, TC_KILLPROCESS},
               {"wait", SIGINT, TC_KILLPROCESS},
               {"wait", SIGHUP, TC_KILLPROCESS}};
  int n = 0;
  for (auto &c : cases) {
    std::string file = t.path() + "/code" + std::to_string(n++);
    Peer p({"exitlist", file, c.how});
    ASSERT_EQ(p.Line(), "ready");
    if (c.sig)
      p.Signal(c.sig);
    int st = p.Wait();
    EXPECT_EQ(ReadAll(file), std::to_string(c.code)) << c.how << " " << c.sig;
    if (c.sig) {
      // The process still ends by the signal, as it would without the exit list.
      EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == c.sig) << st;
    }
  }
  // A routine that never returns does not keep the process alive.
  std::string hung = t.path() + "/hung";
  Peer h({"exitlist", hung, "hang"});
  ASSERT_EQ(h.Line(), "ready");
  h.Signal(SIGTERM);
  int st = h.Wait();
  EXPECT_TRUE(WIFSIGNALED(st)) << st;
  EXPECT_EQ(ReadAll(hung), std::to_string(TC_KILLPROCESS)); // the routine before it ran

  // A program that handles the termination request itself goes on; its list runs when it really ends.
  std::string file = t.path() + "/handled";
  Peer p({"exitlist", file, "handled"});
  ASSERT_EQ(p.Line(), "ready");
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Line(), "survived");
  EXPECT_EQ(p.Wait(), 0);
  EXPECT_EQ(ReadAll(file), std::to_string(TC_EXIT));
}

} // namespace

// ---- threads of emulated processes ------------------------------------------------------------------
namespace {

struct ThreadSeen {
  PID pid = 0;
  TID tid = 0;
  PID grandchildPid = 0;
  HEV release = 0;
  ULONG param = 0;
};
ThreadSeen g_seen; // a thread's parameter is 32 bits wide: no room for a pointer

void APIENTRY Grandchild(ULONG arg) {
  PPIB pib = nullptr;
  DosGetInfoBlocks(nullptr, &pib);
  if (arg == 4711)
    g_seen.grandchildPid = pib->pib_ulpid;
}

void APIENTRY Child(ULONG arg) {
  ThreadSeen *seen = &g_seen;
  seen->param = arg;
  PPIB pib = nullptr;
  PTIB tib = nullptr;
  DosGetInfoBlocks(&tib, &pib);
  seen->pid = pib->pib_ulpid;
  seen->tid = tib->tib_ptib2->tib2_ultid;
  TID t = 0;
  if (DosCreateThread(&t, Grandchild, arg, CREATE_READY, 32768) == NO_ERROR)
    DosWaitThread(&t, DCWW_WAIT);
  if (seen->release)
    DosWaitEventSem(seen->release, 5000);
}

TEST(Threads, DosCreateThreadRunsForTheStartersProcess) {
  auto proc = pmkernel::CreateProcess("APP", PT_PM);
  ThreadSeen &seen = g_seen;
  ASSERT_EQ(DosCreateEventSem(nullptr, &seen.release, 0, FALSE), NO_ERROR);
  TID tid = 0;
  APIRET rcCreate = 1, rcRunning = 1, rcDone = 1;
  std::thread starter([&] {
    pmkernel::AssignThread(proc);
    rcCreate = DosCreateThread(&tid, Child, 4711, CREATE_READY | STACK_COMMITTED, 32768);
    rcRunning = DosWaitThread(&tid, DCWW_NOWAIT);
    DosPostEventSem(seen.release);
    rcDone = DosWaitThread(&tid, DCWW_WAIT);
    EXPECT_EQ(DosWaitThread(&tid, DCWW_WAIT), ERROR_INVALID_THREADID); // waited for once
  });
  starter.join();
  ASSERT_EQ(rcCreate, NO_ERROR);
  EXPECT_EQ(rcRunning, ERROR_THREAD_NOT_TERMINATED);
  EXPECT_EQ(rcDone, NO_ERROR);
  EXPECT_EQ(seen.pid, proc->pid);
  EXPECT_EQ(seen.grandchildPid, proc->pid); // and so on down the line
  EXPECT_EQ(seen.tid, tid);
  EXPECT_EQ(seen.param, 4711u);
  EXPECT_GT(tid, 1u); // the starter was the process's first thread
  // A thread of the host cannot wait for a thread of another process.
  EXPECT_EQ(DosWaitThread(&tid, DCWW_NOWAIT), ERROR_INVALID_THREADID);
  DosCloseEventSem(seen.release);

  struct Bad {
    PTID ptid;
    PFNTHREAD fn;
    ULONG flag;
    ULONG stack;
  } bad[] = {{&tid, nullptr, CREATE_READY, 4096},
             {nullptr, Child, CREATE_READY, 4096},
             {&tid, Child, CREATE_SUSPENDED, 4096},
             {&tid, Child, CREATE_READY, 0}};
  for (const Bad &b : bad)
    EXPECT_EQ(DosCreateThread(b.ptid, b.fn, 0, b.flag, b.stack), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWaitThread(&tid, 7), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(pmkernel::EndProcess(proc->pid, 0));
}

TEST(Threads, OtherThreadsJoinAProcessByItsPid) {
  auto proc = pmkernel::CreateProcess("SESSION", PT_WINDOWABLEVIO);
  ULONG seen[3] = {0, 0, 0};
  std::thread t([&] {
    PPIB pib = nullptr;
    DosGetInfoBlocks(nullptr, &pib);
    seen[0] = pib->pib_ulpid; // the host until it joins
    EXPECT_TRUE(Os2EmuJoinProcess(proc->pid));
    DosGetInfoBlocks(nullptr, &pib);
    seen[1] = pib->pib_ulpid;
    EXPECT_TRUE(Os2EmuJoinProcess(0));
    DosGetInfoBlocks(nullptr, &pib);
    seen[2] = pib->pib_ulpid;
    EXPECT_FALSE(Os2EmuJoinProcess(0x7fff0)); // nobody's pid
  });
  t.join();
  EXPECT_EQ(seen[0], ULONG(getpid()));
  EXPECT_EQ(seen[1], proc->pid);
  EXPECT_EQ(seen[2], ULONG(getpid()));
  EXPECT_TRUE(pmkernel::EndProcess(proc->pid, 0));
  std::thread late([&] { EXPECT_FALSE(Os2EmuJoinProcess(proc->pid)); }); // an ended process takes no one
  late.join();
}

} // namespace
