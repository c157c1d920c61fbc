// The other process of the cross-process tests. One command per run; results go to stdout, one line each.
//   hold-shm NAME VALUE [N]    allocate named memory, store VALUE (32-bit), start N idle threads, print
//                              "ready", wait to be killed
//   read-shm NAME              print the stored value, or "error N"
//   post-sem NAME              open the named event semaphore, post it, close it; print the result code
//   hold-mutex NAME            open the named mutex semaphore, request it, print "ready", wait to be killed
//   send SLOT TEXT             send TEXT to the endpoint of workstation SLOT; print the result code
//   open-file PATH             try to open a file for reading; print "opened" or "denied"
//   connect PATH               try to send a datagram to a socket path; print "sent" or "denied"
//   exitlist FILE              register an exit-list routine that writes the termination code to FILE,
//                              print "ready", then wait (end by a signal) or, with "exit" as 3rd arg, exit
//   version                    print the system version as major.minor
//   publish-window NAME        as a running server does: claim named memory NAME, publish an object window's
//                              handle in it, print "ready <hwnd>", print "command N" for each WM_COMMAND,
//                              end after command 6
//   post-instance NAME HWND    as a second start does: read the handle from NAME ("read <hwnd>" or
//                              "read error N"), then post WM_COMMAND 1 to HWND ("posted" or "refused")
//   prf-writer FILE APP N      write N keys "k<i>" = "v<i>" into the profile FILE, application APP
//   prf-churn FILE             rewrite 20 keys of 4 KiB each for ever (to be killed at random moments)
#include <os2.h>

#include "pmkernel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

const char *g_exitFile;
volatile sig_atomic_t g_gotSignal = 0;

void APIENTRY WriteTermCode(ULONG code) {
  int fd = open(g_exitFile, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    char buf[16];
    int n = std::snprintf(buf, sizeof(buf), "%u", unsigned(code));
    if (write(fd, buf, size_t(n)) < 0) {
    }
    close(fd);
  }
  DosExitList(EXLST_EXIT, nullptr);
}

MRESULT EXPENTRY ServiceProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    unsigned cmd = SHORT1FROMMP(mp1);
    std::printf("command %u\n", cmd);
    std::fflush(stdout);
    if (cmd == 6)
      WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
    return MRFROMLONG(0);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void APIENTRY Hang(ULONG) {
  for (;;)
    pause();
}

void Ready() {
  std::printf("ready\n");
  std::fflush(stdout);
}

[[noreturn]] void WaitForKill() {
  for (;;)
    pause();
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2)
    return 2;
  std::string cmd = argv[1];
  if (cmd == "version") {
    ULONG v[2] = {0, 0};
    DosQuerySysInfo(QSV_VERSION_MAJOR, QSV_VERSION_MINOR, v, sizeof(v));
    std::printf("%u.%u\n", unsigned(v[0]), unsigned(v[1]));
    return 0;
  }
  if (cmd == "hold-shm" && (argc == 4 || argc == 5)) {
    PVOID p = nullptr;
    APIRET rc = DosAllocSharedMem(&p, argv[2], 4, PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE | OBJ_TILE);
    if (rc != NO_ERROR) {
      std::printf("error %u\n", unsigned(rc));
      return 1;
    }
    *static_cast<ULONG *>(p) = ULONG(std::strtoul(argv[3], nullptr, 0));
    const long threads = argc == 5 ? std::strtol(argv[4], nullptr, 10) : 0;
    for (long i = 0; i < threads; i++)
      std::thread(WaitForKill).detach();
    Ready();
    WaitForKill();
  }
  if (cmd == "publish-window" && argc == 3) {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "Peer.Service", ServiceProc, 0, 0);
    HWND w =
        WinCreateWindow(HWND_OBJECT, "Peer.Service", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    PVOID p = nullptr;
    APIRET rc = DosAllocSharedMem(&p, argv[2], 4, PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE | OBJ_TILE);
    if (rc != NO_ERROR || !w) {
      std::printf("error %u\n", unsigned(rc));
      return 1;
    }
    *static_cast<ULONG *>(p) = w;
    std::printf("ready %x\n", unsigned(w));
    std::fflush(stdout);
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0))
      WinDispatchMsg(hab, &q);
    WinDestroyWindow(w);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
  }
  if (cmd == "post-instance" && argc == 4) {
    HAB hab = WinInitialize(0);
    PVOID p = nullptr;
    APIRET rc = DosGetNamedSharedMem(&p, argv[2], PAG_READ);
    if (rc == NO_ERROR) {
      std::printf("read %x\n", unsigned(*static_cast<ULONG *>(p)));
      DosFreeMem(p);
    } else {
      std::printf("read error %u\n", unsigned(rc));
    }
    HWND target = HWND(std::strtoul(argv[3], nullptr, 16));
    std::printf(WinPostMsg(target, WM_COMMAND, MPFROMSHORT(1), MPVOID) ? "posted\n" : "refused\n");
    WinTerminate(hab);
    return 0;
  }
  if (cmd == "read-shm" && argc == 3) {
    PVOID p = nullptr;
    APIRET rc = DosGetNamedSharedMem(&p, argv[2], PAG_READ);
    if (rc != NO_ERROR) {
      std::printf("error %u\n", unsigned(rc));
      return 0;
    }
    std::printf("value 0x%08x\n", unsigned(*static_cast<ULONG *>(p)));
    DosFreeMem(p);
    return 0;
  }
  if (cmd == "post-sem" && argc == 3) {
    HEV h = 0;
    APIRET rc = DosOpenEventSem(argv[2], &h);
    if (rc == NO_ERROR) {
      rc = DosPostEventSem(h);
      DosCloseEventSem(h);
    }
    std::printf("%u\n", unsigned(rc));
    return 0;
  }
  if (cmd == "hold-mutex" && argc == 3) {
    HMTX h = 0;
    APIRET rc = DosOpenMutexSem(argv[2], &h);
    if (rc == NO_ERROR)
      rc = DosRequestMutexSem(h, 5000);
    if (rc != NO_ERROR) {
      std::printf("error %u\n", unsigned(rc));
      return 1;
    }
    Ready();
    WaitForKill();
  }
  if (cmd == "send" && argc == 4) {
    APIRET rc = pmkernel::ipc::Send(unsigned(std::atoi(argv[2])), argv[3], std::strlen(argv[3]));
    std::printf("%u\n", unsigned(rc));
    return 0;
  }
  if (cmd == "open-file" && argc == 3) {
    int fd = open(argv[2], O_RDONLY);
    if (fd >= 0)
      std::printf("opened\n");
    else
      std::printf(errno == EACCES || errno == EPERM ? "denied\n" : "error %d\n", errno);
    return 0;
  }
  if (cmd == "connect" && argc == 3) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, argv[2], sizeof(a.sun_path) - 1);
    if (sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a)) == 1)
      std::printf("sent\n");
    else
      std::printf(errno == EACCES || errno == EPERM ? "denied\n" : "error %d\n", errno);
    return 0;
  }
  if (cmd == "exitlist" && argc >= 3) {
    g_exitFile = argv[2];
    if (argc == 4 && std::strcmp(argv[3], "handled") == 0) {
      // The program handles SIGTERM itself and goes on: the exit list runs only at its real end.
      signal(SIGTERM, [](int) { g_gotSignal = 1; });
    }
    DosExitList(EXLST_ADD | 0x100, WriteTermCode);
    if (argc == 4 && std::strcmp(argv[3], "hang") == 0)
      DosExitList(EXLST_ADD | 0x200, Hang); // runs after the first and never returns
    Ready();
    if (argc == 4 && std::strcmp(argv[3], "exit") == 0)
      return 0;
    if (argc == 4 && std::strcmp(argv[3], "handled") == 0) {
      while (!g_gotSignal)
        usleep(1000);
      std::printf("survived\n");
      std::fflush(stdout);
      return 0;
    }
    WaitForKill();
  }
  if (cmd == "prf-writer" && argc == 5) {
    HINI h = PrfOpenProfile(NULLHANDLE, argv[2]);
    if (!h)
      return 1;
    int n = std::atoi(argv[4]);
    for (int i = 0; i < n; ++i) {
      std::string k = "k" + std::to_string(i), v = "v" + std::to_string(i);
      if (!PrfWriteProfileString(h, argv[3], k.c_str(), v.c_str()))
        return 1;
    }
    PrfCloseProfile(h);
    return 0;
  }
  if (cmd == "prf-churn" && argc == 3) {
    HINI h = PrfOpenProfile(NULLHANDLE, argv[2]);
    if (!h)
      return 1;
    for (unsigned gen = 0;; ++gen) {
      for (int i = 0; i < 20; ++i) {
        std::string k = "key" + std::to_string(i);
        std::string v(4096, char('a' + (gen + unsigned(i)) % 26));
        PrfWriteProfileString(h, "Churn", k.c_str(), v.c_str());
        if (gen == 0 && i == 19)
          Ready();
      }
    }
  }
  return 2;
}
