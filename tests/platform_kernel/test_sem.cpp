// Event and mutex semaphores, within one process and by name across processes.
#include <os2.h>

#include "common/wait.h"
#include "peer.h"
#include "pmkernel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Every test process gets its own runtime directory.
class RuntimeEnv : public ::testing::Environment {
public:
  void SetUp() override {
    dir_ = new TempDir;
    setenv("OS2_RUNTIME", dir_->path().c_str(), 1);
  }
  void TearDown() override { delete dir_; }

private:
  TempDir *dir_ = nullptr;
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new RuntimeEnv);

std::string UniqueName(const char *prefix, const char *what) {
  return std::string(prefix) + "VANTREL\\TEST\\" + what + std::to_string(getpid());
}

TEST(EventSem, PostResetWaitCounts) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, 0, FALSE), NO_ERROR);
  ULONG n = 99;
  EXPECT_EQ(DosWaitEventSem(h, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
  EXPECT_EQ(DosResetEventSem(h, &n), ERROR_ALREADY_RESET);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
  EXPECT_EQ(DosPostEventSem(h), ERROR_ALREADY_POSTED);
  EXPECT_EQ(DosQueryEventSem(h, &n), NO_ERROR);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(DosWaitEventSem(h, 0), NO_ERROR); // waiting does not reset
  EXPECT_EQ(DosResetEventSem(h, &n), NO_ERROR);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(DosWaitEventSem(h, 20), ERROR_TIMEOUT);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  // The handle is stale now, for every call.
  EXPECT_EQ(DosPostEventSem(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosWaitEventSem(h, 0), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosCloseEventSem(h), ERROR_INVALID_HANDLE);
  EXPECT_EQ(DosPostEventSem(0x12345678), ERROR_INVALID_HANDLE);
}

TEST(EventSem, PostWakesWaiterEvenWhenResetAtOnce) {
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, FALSE), NO_ERROR);
  std::atomic<APIRET> rc{12345};
  std::atomic<long> waiter{0};
  std::thread t([&] {
    waiter = orvtest::ThreadId();
    rc = DosWaitEventSem(h, 10000);
  });
  // Once the waiter sleeps in its wait, post and reset at once, as the playback path does.
  ASSERT_TRUE(orvtest::WaitFor([&] { return waiter.load() != 0; }));
  ASSERT_TRUE(orvtest::WaitFor([&] { return orvtest::ThreadIsAsleep(waiter.load()); }));
  ULONG n;
  DosPostEventSem(h);
  DosResetEventSem(h, &n);
  t.join();
  EXPECT_EQ(rc.load(), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(EventSem, SharedOpenByHandleFromAnotherEmulatedProcess) {
  HEV priv = 0, shared = 0;
  ASSERT_EQ(DosCreateEventSem(nullptr, &priv, 0, FALSE), NO_ERROR);
  ASSERT_EQ(DosCreateEventSem(nullptr, &shared, DC_SEM_SHARED, FALSE), NO_ERROR);
  auto proc = pmkernel::CreateProcess("OTHER", PT_PM);
  std::thread t([&] {
    pmkernel::AssignThread(proc);
    HEV h = shared;
    EXPECT_EQ(DosOpenEventSem(nullptr, &h), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(h), NO_ERROR);
    EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
    h = priv;
    EXPECT_EQ(DosOpenEventSem(nullptr, &h), ERROR_INVALID_HANDLE); // private to its creator
  });
  t.join();
  EXPECT_EQ(DosWaitEventSem(shared, 0), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(shared), NO_ERROR); // still open once after the other's open and close
  EXPECT_EQ(DosCloseEventSem(priv), NO_ERROR);
  pmkernel::EndProcess(proc->pid, 0);
}

TEST(EventSem, NamesAreCheckedAndUnique) {
  HEV h = 0, h2 = 0;
  EXPECT_EQ(DosCreateEventSem("\\NOTSEM\\X", &h, 0, FALSE), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateEventSem("\\SEM32\\", &h, 0, FALSE), ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateEventSem(std::string("\\SEM32\\" + std::string(300, 'A')).c_str(), &h, 0, FALSE),
            ERROR_INVALID_NAME);
  EXPECT_EQ(DosCreateEventSem(nullptr, &h, 0x80, FALSE), ERROR_INVALID_PARAMETER);
  std::string name = UniqueName("\\SEM32\\", "DUP");
  ASSERT_EQ(DosCreateEventSem(name.c_str(), &h, 0, FALSE), NO_ERROR);
  EXPECT_EQ(DosCreateEventSem(name.c_str(), &h2, 0, FALSE), ERROR_DUPLICATE_NAME);
  // Names are case-insensitive; opening in the same process gives the same handle.
  std::string lower = name;
  for (auto &c : lower)
    c = char(tolower(c));
  ASSERT_EQ(DosOpenEventSem(lower.c_str(), &h2), NO_ERROR);
  EXPECT_EQ(h2, h);
  HMTX m;
  EXPECT_EQ(DosOpenMutexSem(name.c_str(), &m), ERROR_INVALID_HANDLE); // an event, not a mutex
  EXPECT_EQ(DosCloseEventSem(h2), NO_ERROR);
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
  EXPECT_EQ(DosOpenEventSem(name.c_str(), &h2), ERROR_SEM_NOT_FOUND); // gone with the last close
}

TEST(EventSem, NamedPostedFromAnotherProcess) {
  std::string name = UniqueName("\\SEM32\\", "CROSS");
  HEV h = 0;
  ASSERT_EQ(DosCreateEventSem(name.c_str(), &h, 0, FALSE), NO_ERROR);
  Peer peer({"post-sem", name});
  EXPECT_EQ(peer.Line(), "0");
  EXPECT_EQ(DosWaitEventSem(h, 10000), NO_ERROR);
  peer.Wait();
  // An absent name is reported to the other process as not found.
  Peer missing({"post-sem", UniqueName("\\SEM32\\", "ABSENT")});
  EXPECT_EQ(missing.Line(), std::to_string(ERROR_SEM_NOT_FOUND));
  EXPECT_EQ(DosCloseEventSem(h), NO_ERROR);
}

TEST(MutexSem, RecursionOwnershipAndTimeout) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, FALSE), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  EXPECT_EQ(DosRequestMutexSem(m, SEM_INDEFINITE_WAIT), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR);
  PID pid;
  TID tid;
  ULONG count;
  EXPECT_EQ(DosQueryMutexSem(m, &pid, &tid, &count), NO_ERROR);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(pid, pmkernel::CurrentProcess()->pid);
  std::thread t([&] {
    EXPECT_EQ(DosRequestMutexSem(m, 30), ERROR_TIMEOUT);
    EXPECT_EQ(DosReleaseMutexSem(m), ERROR_NOT_OWNER);
  });
  t.join();
  EXPECT_EQ(DosCloseMutexSem(m), ERROR_SEM_BUSY); // still owned
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  std::thread t2([&] {
    EXPECT_EQ(DosRequestMutexSem(m, 1000), NO_ERROR);
    EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  });
  t2.join();
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosRequestMutexSem(m, 0), ERROR_INVALID_HANDLE);
}

TEST(MutexSem, OwnerThatEndsGivesItUp) {
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(nullptr, &m, 0, FALSE), NO_ERROR);
  std::thread t([&] { EXPECT_EQ(DosRequestMutexSem(m, 0), NO_ERROR); });
  t.join();
  EXPECT_EQ(DosRequestMutexSem(m, 5000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

TEST(MutexSem, NamedOwnerKilledInAnotherProcess) {
  std::string name = UniqueName("\\SEM32\\", "MTX");
  HMTX m = 0;
  ASSERT_EQ(DosCreateMutexSem(name.c_str(), &m, 0, FALSE), NO_ERROR);
  Peer peer({"hold-mutex", name});
  ASSERT_EQ(peer.Line(), "ready");
  EXPECT_EQ(DosRequestMutexSem(m, 50), ERROR_TIMEOUT);
  peer.Kill();
  EXPECT_EQ(DosRequestMutexSem(m, 5000), ERROR_SEM_OWNER_DIED);
  EXPECT_EQ(DosReleaseMutexSem(m), NO_ERROR);
  EXPECT_EQ(DosCloseMutexSem(m), NO_ERROR);
}

} // namespace
