// Internal interface of the kernel services for the other families of the layer (window manager,
// graphics, controls): emulated-process records, the information-segment context for hook calls,
// module handles, and the cross-process endpoints in the per-user runtime directory.
#ifndef PMKERNEL_H
#define PMKERNEL_H

#include <os2.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pmkernel {

// ---- Emulated processes -------------------------------------------------------------------------
// One real process holds one workstation. Programs that act as other PM processes (tray, demo
// applications, text sessions) run inside it as emulated processes: their own threads and a record.
// The real process itself is the host process record (pid = getpid()); every thread that has not been
// assigned to another record runs for the host. Emulated pids are small numbers above 0x8000 so they
// never collide with the host pid shown to the code (real pids of other processes are not used as
// emulated pids either: emulated pids are only meaningful inside this workstation).
struct Process {
  PID pid = 0;
  PID ppid = 0;
  ULONG type = PT_PM;   // PT_PM, PT_WINDOWABLEVIO, ...
  std::string name;     // program name (module name without path)
  std::string cmdline;  // command line, for the process information block
  bool host = false;
  bool ended = false;
  ULONG exitCode = 0;
  // Opaque per-process slot for the window manager (queues, windows to destroy at end).
  std::shared_ptr<void> winData;
};

// The process the calling thread runs for (never null: the host record by default).
std::shared_ptr<Process> CurrentProcess();
std::shared_ptr<Process> HostProcess();
// New record with a fresh pid; the parent is the calling thread's process.
std::shared_ptr<Process> CreateProcess(const std::string &name, ULONG type, const std::string &cmdline = "");
// Binds the calling thread to a process (null: back to the host). DosCreateThread binds the new thread
// to its starter's process; threads started otherwise run for the host unless they are assigned (WinStartApp
// and os2emu do; programs use Os2EmuJoinProcess).
void AssignThread(const std::shared_ptr<Process> &proc);
std::shared_ptr<Process> FindProcess(PID pid);
std::vector<std::shared_ptr<Process>> Processes();
// Marks an emulated process as ended: runs its exit list with the given termination code and removes the
// record from the table. The host record cannot be ended this way (returns false).
bool EndProcess(PID pid, ULONG exitCode, ULONG termCode = TC_EXIT);

// Small per-process thread number (1 for the first thread seen in a process), as DosGetInfoBlocks shows.
TID CurrentThreadId();

// RAII: while alive, the local information segment (DosGetInfoSeg) and DosGetInfoBlocks show the given
// process (default: the calling thread's). The window manager wraps every hook call in one, with the
// process that the hook runs for (for the message-input hook: the process of the window that will
// receive the input). Scopes nest on one thread; across threads they are serialised by a recursive
// lock, so a hook procedure must not wait for another thread that is itself entering a hook. Enter it
// holding no other lock of the layer.
class InfoSegScope {
public:
  InfoSegScope();
  explicit InfoSegScope(const std::shared_ptr<Process> &proc);
  ~InfoSegScope();
  InfoSegScope(const InfoSegScope &) = delete;
  InfoSegScope &operator=(const InfoSegScope &) = delete;

private:
  LINFOSEG saved_;
};

// ---- Modules ------------------------------------------------------------------------------------
// True when hmod is a module handle returned by DosLoadModule and not yet freed (0, the program, is
// also valid). WinSetHook uses it to refuse a hook procedure in an unknown module.
bool IsModuleHandle(HMODULE hmod);

// The window manager's part of unloading: DosFreeModule calls it, holding no lock of the layer, once the
// last reference is gone and before the library is unloaded, so hooks set from the module are dropped
// and calls still running in it finish first.
void SetModuleFreeWaiter(void (*waiter)(HMODULE));

// ---- Memory -------------------------------------------------------------------------------------
// Shared memory handed to the system (clipboard data set with CFI_POINTER): the clipboard checks it
// with QuerySharedMem (true and its size from the given address to the end of the object when pb lies
// in a shared object) and frees it with SystemFreeMem when the data is replaced, whatever process set it.
bool QuerySharedMem(PVOID pb, ULONG *size);
APIRET SystemFreeMem(PVOID pb);

// ---- Beep ---------------------------------------------------------------------------------------
// The display driver may route DosBeep to the real display (x11); headless only counts them.
void SetBeepHandler(std::function<void(ULONG freq, ULONG dur)> handler);
struct BeepRecord {
  ULONG freq;
  ULONG dur;
};
std::vector<BeepRecord> BeepHistory();  // for tests: the beeps sounded so far (last 64)

// ---- Runtime directory and cross-process endpoints ----------------------------------------------
// The per-user runtime directory: OS2_RUNTIME, else $XDG_RUNTIME_DIR/vantrel, else /tmp/vantrel-<uid>.
// Created with mode 0700; refused (empty result, errno set) when it is owned by another user, is not a
// directory, or is open to group or others.
std::string RuntimeDir();

namespace ipc {

// Every workstation (real process using the window layer) claims a slot number 1..255 in the runtime
// directory; the slot is held by a lock that the system drops when the process ends, also when it is
// killed, so a slot of a dead process is free again. The window manager puts the slot into the top
// byte of its window handles, so a handle names the workstation that owns it, and posts to a window of
// another workstation through that workstation's endpoint. Returns 0 when no slot can be claimed.
// Claiming twice returns the same slot.
unsigned ClaimSlot();
unsigned OwnSlot();  // 0 while not claimed

// A datagram received from another process of the same user (the sender's credentials are checked by
// the kernel; datagrams from another uid are dropped before they reach the handler).
struct Datagram {
  pid_t senderPid;
  unsigned senderSlot;  // the slot number the sender claimed, 0 when none
  std::vector<uint8_t> data;
};
using Handler = std::function<void(const Datagram &)>;

// Opens this workstation's endpoint (claims a slot first) and starts a receiving thread that calls the
// handler for every datagram. Stop() closes it. Largest datagram: MaxDatagram bytes.
constexpr size_t MaxDatagram = 16384;
bool Listen(Handler handler);
void Stop();
// Sends one datagram to the endpoint of the workstation in slot `slot`. Returns 0 on success or an OS/2
// error: ERROR_INVALID_HANDLE when no workstation holds that slot, ERROR_ACCESS_DENIED when the
// endpoint is not ours to use, ERROR_INVALID_PARAMETER for a too long datagram.
APIRET Send(unsigned slot, const void *data, size_t len);

}  // namespace ipc

// ---- Configuration for tests --------------------------------------------------------------------
// Version reported by DosQuerySysInfo; by default parsed from OS2_VERSION at first use.
void SetSystemVersion(ULONG major, ULONG minor);
// Forgets a version that was set or parsed, so the next query reads OS2_VERSION (or the default) again.
void ResetSystemVersion();

}  // namespace pmkernel

#endif
