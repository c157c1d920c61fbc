// Memory objects: private, giveable and named shared memory; named memory across real processes, its
// release when the holder is killed, and its protection against other users.
#include <os2.h>

#include "common/otheruser.h"
#include "peer.h"
#include "pmkernel.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

const ULONG kFlags = PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE | OBJ_TILE;

std::string ShmName(const char *what) {
  return "\\SHAREMEM\\VANTREL.TEST." + std::string(what) + std::to_string(getpid());
}

TEST(Memory, AllocFreeAndBounds) {
  PVOID p = nullptr;
  EXPECT_EQ(DosAllocMem(&p, 0, PAG_READ | PAG_WRITE | PAG_COMMIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocMem(&p, 0xFFFFFFFFu, PAG_READ | PAG_WRITE | PAG_COMMIT), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosAllocMem(&p, 100, PAG_COMMIT), ERROR_INVALID_PARAMETER); // no access at all
  ASSERT_EQ(DosAllocMem(&p, 5000, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  auto *b = static_cast<unsigned char *>(p);
  EXPECT_EQ(b[0] | b[4999], 0); // zeroed
  b[4999] = 7;
  ULONG cb = 0, fl = 0;
  ASSERT_EQ(DosQueryMem(b + 100, &cb, &fl), NO_ERROR);
  EXPECT_EQ(cb, 8192u - 100); // page granular
  EXPECT_TRUE(fl & PAG_COMMIT);
  EXPECT_FALSE(fl & PAG_BASE);
  EXPECT_EQ(DosFreeMem(b + 1), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(DosFreeMem(p), ERROR_INVALID_ADDRESS);
  EXPECT_EQ(DosQueryMem(p, &cb, &fl), ERROR_INVALID_ADDRESS);
}

TEST(Memory, GiveableMemoryOutlivesTheGiverUntilTheReceiverFreesIt) {
  auto proc = pmkernel::CreateProcess("RECEIVER", PT_PM);
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 64, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_TILE | OBJ_GIVEABLE),
            NO_ERROR);
  EXPECT_EQ(DosGiveSharedMem(p, 0x7FFF0000u, PAG_READ), ERROR_INVALID_PROCID);
  ASSERT_EQ(DosGiveSharedMem(p, proc->pid, PAG_READ | PAG_WRITE), NO_ERROR);
  static_cast<char *>(p)[0] = 'x';
  EXPECT_EQ(DosFreeMem(p), NO_ERROR); // the giver lets go
  ULONG cb = 0;
  EXPECT_TRUE(pmkernel::QuerySharedMem(p, &cb));
  std::thread t([&] {
    pmkernel::AssignThread(proc);
    EXPECT_EQ(static_cast<char *>(p)[0], 'x');
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  });
  t.join();
  EXPECT_FALSE(pmkernel::QuerySharedMem(p, &cb));
  pmkernel::EndProcess(proc->pid, 0);

  // Memory that is not giveable cannot be given.
  ASSERT_EQ(DosAllocSharedMem(&p, nullptr, 64, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  EXPECT_EQ(DosGiveSharedMem(p, pmkernel::HostProcess()->pid, PAG_READ), ERROR_ACCESS_DENIED);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

TEST(Memory, EndedEmulatedProcessReleasesItsMemory) {
  auto proc = pmkernel::CreateProcess("LEAKER", PT_PM);
  PVOID p = nullptr;
  std::thread t([&] {
    pmkernel::AssignThread(proc);
    ASSERT_EQ(DosAllocMem(&p, 4096, PAG_READ | PAG_WRITE | PAG_COMMIT), NO_ERROR);
  });
  t.join();
  ULONG cb;
  ASSERT_EQ(DosQueryMem(p, &cb, nullptr), NO_ERROR);
  EXPECT_TRUE(pmkernel::EndProcess(proc->pid, 0));
  EXPECT_EQ(DosQueryMem(p, &cb, nullptr), ERROR_INVALID_ADDRESS);
  EXPECT_FALSE(pmkernel::EndProcess(pmkernel::HostProcess()->pid, 0)); // the host cannot be ended so
}

TEST(NamedMemory, NamesAndDuplicates) {
  PVOID p = nullptr, q = nullptr;
  EXPECT_EQ(DosAllocSharedMem(&p, "\\OTHER\\X", 4, kFlags), ERROR_INVALID_NAME);
  EXPECT_EQ(DosAllocSharedMem(&p, "\\SHAREMEM\\", 4, kFlags), ERROR_INVALID_NAME);
  EXPECT_EQ(DosGetNamedSharedMem(&p, ShmName("ABSENT").c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
  // Path characters in a name stay inside the runtime directory.
  std::string tricky = "\\SHAREMEM\\..\\..\\etc/passwd" + std::to_string(getpid());
  ASSERT_EQ(DosAllocSharedMem(&p, tricky.c_str(), 4, kFlags), NO_ERROR);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);

  // Long names of characters that need escaping still make distinct objects.
  std::string longA = "\\SHAREMEM\\" + std::string(230, '*') + "A",
              longB = "\\SHAREMEM\\" + std::string(230, '*') + "B";
  ASSERT_EQ(DosAllocSharedMem(&p, longA.c_str(), 4, kFlags), NO_ERROR);
  ASSERT_EQ(DosAllocSharedMem(&q, longB.c_str(), 4, kFlags), NO_ERROR);
  EXPECT_NE(p, q);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(DosFreeMem(q), NO_ERROR);

  std::string name = ShmName("DUP");
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 4, kFlags), NO_ERROR);
  EXPECT_EQ(DosAllocSharedMem(&q, name.c_str(), 4, kFlags), ERROR_ALREADY_EXISTS);
  *static_cast<ULONG *>(p) = 0xCAFEF00D;
  ASSERT_EQ(DosGetNamedSharedMem(&q, name.c_str(), PAG_READ), NO_ERROR);
  EXPECT_EQ(*static_cast<ULONG *>(q), 0xCAFEF00Du);
  EXPECT_EQ(DosFreeMem(q), NO_ERROR);
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  EXPECT_EQ(DosGetNamedSharedMem(&q, name.c_str(), PAG_READ), ERROR_FILE_NOT_FOUND);
}

// The running-instance protocol: one process publishes a handle in named memory, another reads it;
// killed with SIGKILL, the memory is free as soon as the holder has been reaped (also when it had many
// threads, whose memory the system may tear down only after that) and a new first process can claim it.
TEST(NamedMemory, PublishedAcrossProcessesAndReleasedOnSigkill) {
  const std::string name = ShmName("ZQ_TALIN.HWND");
  for (const char *threads : {"0", "16", "16", "16"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    Peer first({"hold-shm", name, "0x12345678", threads});
    ASSERT_EQ(first.Line(), "ready");
    Peer reader({"read-shm", name});
    EXPECT_EQ(reader.Line(), "value 0x12345678");
    PVOID p = nullptr;
    EXPECT_EQ(DosAllocSharedMem(&p, name.c_str(), 4, kFlags), ERROR_ALREADY_EXISTS);
    first.Signal(SIGKILL);
    first.Wait();
    ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 4, kFlags), NO_ERROR);
    EXPECT_EQ(DosFreeMem(p), NO_ERROR);
  }
  Peer reader({"read-shm", name});
  EXPECT_EQ(reader.Line(), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
  Peer second({"hold-shm", name, "0x0000BEEF"});
  ASSERT_EQ(second.Line(), "ready");
  Peer reader2({"read-shm", name});
  EXPECT_EQ(reader2.Line(), "value 0x0000beef");
}

// Endpoints: a datagram from another process of the same user arrives with its sender.
TEST(Endpoint, DatagramFromAnotherProcess) {
  std::mutex m;
  std::condition_variable cv;
  std::vector<pmkernel::ipc::Datagram> got;
  ASSERT_TRUE(pmkernel::ipc::Listen([&](const pmkernel::ipc::Datagram &d) {
    std::lock_guard<std::mutex> lk(m);
    got.push_back(d);
    cv.notify_all();
  }));
  unsigned slot = pmkernel::ipc::OwnSlot();
  ASSERT_NE(slot, 0u);
  Peer peer({"send", std::to_string(slot), "WM_COMMAND 6"});
  EXPECT_EQ(peer.Line(), "0");
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return !got.empty(); }));
    EXPECT_EQ(std::string(got[0].data.begin(), got[0].data.end()), "WM_COMMAND 6");
    EXPECT_EQ(got[0].senderPid, peer.pid());
  }
  // Bytes that are not a datagram of ours (no header) are dropped; the endpoint keeps working.
  Peer raw({"connect", pmkernel::RuntimeDir() + "/ep/" + std::to_string(slot)});
  EXPECT_EQ(raw.Line(), "sent");
  Peer again({"send", std::to_string(slot), "second"});
  EXPECT_EQ(again.Line(), "0");
  {
    std::unique_lock<std::mutex> lk(m);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return got.size() >= 2; }));
    EXPECT_EQ(got.size(), 2u);
    EXPECT_EQ(std::string(got[1].data.begin(), got[1].data.end()), "second");
  }
  // A slot that nobody holds is refused; so is a too long datagram.
  Peer none({"send", std::to_string(slot == 255 ? 254 : slot + 1), "x"});
  EXPECT_EQ(none.Line(), std::to_string(ERROR_INVALID_HANDLE));
  std::vector<char> big(pmkernel::ipc::MaxDatagram + 1, 'a');
  EXPECT_EQ(pmkernel::ipc::Send(slot, big.data(), big.size()), ERROR_INVALID_PARAMETER);
  pmkernel::ipc::Stop();
}

// Another user can neither read the published handle nor post to the endpoint, through the layer or
// by opening the files directly.
TEST(NamedMemory, OtherUserIsRefused) {
  const std::string cannot = orvtest::WhyOtherUserCannotRun({Peer::Dir() + "/kernel_peer"});
  if (!cannot.empty())
    GTEST_SKIP() << cannot;
  std::string runtime = pmkernel::RuntimeDir();
  ASSERT_FALSE(runtime.empty());
  const std::string name = ShmName("ZQ_TALIN.HWND");
  PVOID p = nullptr;
  ASSERT_EQ(DosAllocSharedMem(&p, name.c_str(), 4, kFlags), NO_ERROR);
  *static_cast<ULONG *>(p) = 0x11223344;
  ASSERT_TRUE(pmkernel::ipc::Listen(
      [](const pmkernel::ipc::Datagram &) { ADD_FAILURE() << "datagram from another user"; }));
  unsigned slot = pmkernel::ipc::OwnSlot();
  // The other user's process is pointed at our runtime directory explicitly.
  setenv("OS2_RUNTIME", runtime.c_str(), 1);
  {
    Peer reader({"read-shm", name}, orvtest::kOtherUser);
    std::string line = reader.Line();
    EXPECT_EQ(line.compare(0, 6, "error "), 0) << line;
    EXPECT_NE(line, "value 0x11223344");
  }
  {
    Peer sender({"send", std::to_string(slot), "WM_COMMAND 6"}, orvtest::kOtherUser);
    EXPECT_EQ(sender.Line(), std::to_string(ERROR_ACCESS_DENIED));
  }
  {
    // Directly at the files: the directory is ours alone.
    std::string shmDir = runtime + "/shm";
    struct stat st;
    ASSERT_EQ(stat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    Peer opener({"open-file", shmDir}, orvtest::kOtherUser);
    EXPECT_EQ(opener.Line(), "denied");
    Peer connector({"connect", runtime + "/ep/" + std::to_string(slot)}, orvtest::kOtherUser);
    EXPECT_EQ(connector.Line(), "denied");
  }
  pmkernel::ipc::Stop();
  EXPECT_EQ(DosFreeMem(p), NO_ERROR);
}

TEST(RuntimeDir, RefusedWhenOpenToOthers) {
  TempDir t;
  std::string dir = t.path() + "/rt";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  chmod(dir.c_str(), 0755);
  std::string saved = getenv("OS2_RUNTIME") ? getenv("OS2_RUNTIME") : "";
  setenv("OS2_RUNTIME", dir.c_str(), 1);
  EXPECT_EQ(pmkernel::RuntimeDir(), "");
  PVOID p;
  EXPECT_NE(DosAllocSharedMem(&p, ShmName("OPEN").c_str(), 4, kFlags), NO_ERROR);
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(pmkernel::RuntimeDir(), dir);
  std::string fresh = t.path() + "/new";
  setenv("OS2_RUNTIME", fresh.c_str(), 1);
  EXPECT_EQ(pmkernel::RuntimeDir(), fresh); // created owner-only
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  setenv("OS2_RUNTIME", saved.c_str(), 1);
}

} // namespace
