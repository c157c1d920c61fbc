// Program entry, command line, server routine and the running-instance memory.
#include "orvex.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <omnithread.h>
#include <os2emu.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvaccept.h"
#include "orvconnect.h"
#include "orvhooks.h"
#include "orvlog.h"
#include "orvmenu.h"
#include "orvproperties.h"
#include "orvserver.h"
#include "orvsocket.h"

// Every thread the program starts gets 32 KiB of stack; the sanitizers of the test build need several
// times that for the same code.
#if defined(__SANITIZE_ADDRESS__)
const unsigned long kOrvThreadStackSize = 32768UL * 16;
#else
const unsigned long kOrvThreadStackSize = 32768UL;
#endif

namespace {

const ULONG kBoxId = 10001;
const size_t kLineSize = 512;

const char kNoInstance[] = "No existing instance of ORVEX could be contacted.";
const char kUsage[] =
    "To send signal to running copy, use:\norvex [-kill] [-connect <host>] [-connect] [-settings] [-about]\n";

HAB g_hab = 0;
HMQ g_hmq = 0;
PVOID g_instance = nullptr;  // the running-instance memory while this process holds it

// The connect mailbox. A slot's state word is only changed by atomic operations, as processes share it:
// a second start claims a free slot, writes the text and marks it ready; the running copy takes it.
enum : uint32_t { kSlotFree = 0, kSlotWriting = 1, kSlotReady = 2 };
struct ConnectSlot {
  uint32_t state;
  char text[kOrvConnectTextMax + 1];
};
struct ConnectMailbox {
  ConnectSlot slots[kOrvConnectSlots];
};
ConnectMailbox *g_mailbox = nullptr;  // while this process is the running copy

// The claim of the running-instance memory made before PM starts, which decides whether a start without
// options becomes the server; RunServer takes its outcome instead of claiming again.
struct EarlyClaim {
  bool decided = false;  // DecideCommandProcess has run
  bool command = false;  // this start only commands (or reports on) the running copy
  bool pending = false;  // a claim result that RunServer has not yet taken
  BOOL claimed = FALSE;
  APIRET rc = NO_ERROR;
} g_early;

void Box(const char *text, const char *caption, ULONG style) {
  // In a command process the layer tells the box to the terminal and answers it (its headless screen has
  // nobody to do so); otherwise it waits on the screen for the user.
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, caption, kBoxId, style);
}

void ErrorBox(const char *text) { Box(text, "TALIN", MB_OK | MB_ERROR | MB_MOVEABLE); }

bool IsTokenChar(unsigned char c) { return c >= 0x21 && c <= 0x7F; }

void PostCommand(USHORT command, ULONG parameter) {
  HWND window = FindRunningInstance();
  if (window == 0) {
    ErrorBox(kNoInstance);
    return;
  }
  WinPostMsg(window, WM_COMMAND, MPFROMSHORT(command), MPFROMLONG(parameter));
}

// "-connect" with a host text. A bare IPv4 address goes to the running copy as its 32-bit value (command
// 3); any other text (a name, a bracketed IPv6 address, a display or port) goes as text through the
// connect mailbox, and the running copy resolves it and tries each of its addresses, of either family.
// A host without any address, or a malformed text, is reported here and no running copy is looked for.
void ConnectOut(const char *text) {
  static const char kCaption[] = "Add New Client Error";
  struct in_addr dotted;
  if (inet_aton(text, &dotted) != 0) {
    if (dotted.s_addr == 0)
      Box("Unable to resolve host name", kCaption, MB_OK);
    else
      PostCommand(OrvCmdConnectTo, dotted.s_addr);
    return;
  }
  char host[256];
  int port = 0;
  if (strlen(text) > kOrvConnectTextMax || !orvConnDialog::ParseHost(text, host, sizeof(host), &port) ||
      port <= 0 || port > 65535) {
    Box("Unable to process specified hostname and display/port", kCaption, MB_OK);
    return;
  }
  if (!OrvSocket::HasAddress(host)) {
    Box("Unable to resolve host name", kCaption, MB_OK);
    return;
  }
  HWND window = FindRunningInstance();
  if (window == 0) {
    ErrorBox(kNoInstance);
    return;
  }
  ULONG slot = 0;
  if (!LeaveConnectText(text, &slot)) {
    Box("The running copy of ORVEX cannot take the host now; try again.", kCaption, MB_OK);
    return;
  }
  if (!WinPostMsg(window, WM_COMMAND, MPFROMSHORT(OrvCmdConnectText), MPFROMLONG(slot))) {
    ReturnConnectSlot(slot);
    ErrorBox(kNoInstance);
  }
}

// SIGTERM and SIGINT (a service manager stopping the server, Ctrl-C in its terminal) end the server as
// the Close command does. The handler only sets a flag; a small object window of the main thread looks
// at it on a timer (also while a modal dialog runs its own loop) and posts the quit message, so that the
// main loop ends and everything is shut down in order. The first signal also puts the handlers that were
// there before back, so that a second one ends the process at once.
class StopSignals {
public:
  void Install(HAB hab, HMQ queue) {
    target = queue;
    requested = 0;
    WinRegisterClass(hab, "ORVEX.StopSignals", WindowProc, 0, sizeof(PVOID));
    window = WinCreateWindow(HWND_OBJECT, "ORVEX.StopSignals", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_BOTTOM, 0,
                             nullptr, nullptr);
    if (window == 0) return;
    WinSetWindowPtr(window, QWL_USER, this);
    WinStartTimer(hab, window, 1, kCheckMillis);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // A signal that was ignored when the program started (nohup, a background job) stays ignored.
    sigaction(SIGTERM, nullptr, &oldTerm);
    sigaction(SIGINT, nullptr, &oldInt);
    if (oldTerm.sa_handler != SIG_IGN) sigaction(SIGTERM, &sa, nullptr);
    if (oldInt.sa_handler != SIG_IGN) sigaction(SIGINT, &sa, nullptr);
    installed = true;
  }
  void Remove(HAB hab) {
    if (window == 0) return;
    RestoreHandlers();
    WinStopTimer(hab, window, 1);
    WinDestroyWindow(window);
    window = 0;
  }

private:
  static const ULONG kCheckMillis = 250;  // well within the 2 s a service manager allows

  static void OnSignal(int) { requested = 1; }
  void RestoreHandlers() {
    if (!installed) return;
    installed = false;
    sigaction(SIGTERM, &oldTerm, nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
  }
  static MRESULT EXPENTRY WindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    StopSignals *self = static_cast<StopSignals *>(WinQueryWindowPtr(hwnd, QWL_USER));
    if (msg == WM_TIMER && self != nullptr && requested && self->installed) {
      self->RestoreHandlers();
      orvlog.Print(0, "orvex : stop signal received\n");
      WinPostQueueMsg(self->target, WM_QUIT, 0, 0);
      return 0;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }

  static volatile sig_atomic_t requested;
  HMQ target = 0;
  HWND window = 0;
  bool installed = false;
  struct sigaction oldTerm, oldInt;
};
volatile sig_atomic_t StopSignals::requested = 0;

}  // namespace

namespace {

// The running-instance word is read and written by other processes, and by other threads of this one,
// at any moment: every access to it is atomic.
ULONG LoadInstanceWord(PVOID memory) { return __atomic_load_n(static_cast<ULONG *>(memory), __ATOMIC_ACQUIRE); }
void StoreInstanceWord(PVOID memory, ULONG value) {
  __atomic_store_n(static_cast<ULONG *>(memory), value, __ATOMIC_RELEASE);
}

}  // namespace

HWND FindRunningInstance() {
  PVOID memory = nullptr;
  if (DosGetNamedSharedMem(&memory, ORV_INSTANCE_MEMORY, PAG_READ) != NO_ERROR || memory == nullptr) return 0;
  HWND window = LoadInstanceWord(memory);
  DosFreeMem(memory);
  return window;
}

BOOL CreateInstanceMemory(APIRET *rc) {
  PVOID memory = nullptr;
  *rc = DosAllocSharedMem(&memory, ORV_INSTANCE_MEMORY, sizeof(ULONG),
                          PAG_COMMIT | PAG_READ | PAG_WRITE | PAG_EXECUTE | OBJ_TILE);
  if (*rc == ERROR_ALREADY_EXISTS) return FALSE;
  if (*rc == NO_ERROR) {
    g_instance = memory;
    StoreInstanceWord(g_instance, 0);
    // A second start that still has the mailbox of the previous copy open keeps it in existence: then it
    // is taken over and emptied. Without a mailbox the copy runs, only host texts cannot reach it.
    PVOID box = nullptr;
    APIRET boxRc =
        DosAllocSharedMem(&box, ORV_CONNECT_MEMORY, sizeof(ConnectMailbox), PAG_COMMIT | PAG_READ | PAG_WRITE);
    if (boxRc == ERROR_ALREADY_EXISTS) boxRc = DosGetNamedSharedMem(&box, ORV_CONNECT_MEMORY, PAG_READ | PAG_WRITE);
    if (boxRc == NO_ERROR && box != nullptr) {
      g_mailbox = static_cast<ConnectMailbox *>(box);
      for (ConnectSlot &s : g_mailbox->slots) __atomic_store_n(&s.state, kSlotFree, __ATOMIC_RELEASE);
    }
  }
  return TRUE;
}

void PublishInstanceWindow(APIRET rc, HWND window) {
  if (rc == NO_ERROR && g_instance != nullptr) StoreInstanceWord(g_instance, window);
}

void ReleaseInstanceMemory() {
  if (g_instance == nullptr) return;
  StoreInstanceWord(g_instance, 0);
  DosFreeMem(g_instance);
  g_instance = nullptr;
  if (g_mailbox != nullptr) DosFreeMem(g_mailbox);
  g_mailbox = nullptr;
}

namespace {

// The running copy's mailbox as a second start opens it (freed by the caller), or nullptr.
ConnectMailbox *OpenMailbox() {
  PVOID memory = nullptr;
  if (DosGetNamedSharedMem(&memory, ORV_CONNECT_MEMORY, PAG_READ | PAG_WRITE) != NO_ERROR) return nullptr;
  return static_cast<ConnectMailbox *>(memory);
}

}  // namespace

bool LeaveConnectText(const char *text, ULONG *slot) {
  const size_t length = strlen(text);
  if (length > kOrvConnectTextMax) return false;
  ConnectMailbox *box = OpenMailbox();
  if (box == nullptr) return false;
  bool left = false;
  for (ULONG i = 0; i < kOrvConnectSlots && !left; i++) {
    ConnectSlot &s = box->slots[i];
    uint32_t expected = kSlotFree;
    if (!__atomic_compare_exchange_n(&s.state, &expected, kSlotWriting, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      continue;
    memcpy(s.text, text, length + 1);
    __atomic_store_n(&s.state, kSlotReady, __ATOMIC_RELEASE);
    *slot = i;
    left = true;
  }
  DosFreeMem(box);
  return left;
}

void ReturnConnectSlot(ULONG slot) {
  if (slot >= kOrvConnectSlots) return;
  ConnectMailbox *box = OpenMailbox();
  if (box == nullptr) return;
  uint32_t expected = kSlotReady;
  __atomic_compare_exchange_n(&box->slots[slot].state, &expected, kSlotFree, false, __ATOMIC_ACQ_REL,
                              __ATOMIC_RELAXED);
  DosFreeMem(box);
}

bool TakeConnectText(ULONG slot, char *text, size_t size) {
  if (g_mailbox == nullptr || slot >= kOrvConnectSlots || size == 0) return false;
  ConnectSlot &s = g_mailbox->slots[slot];
  if (__atomic_load_n(&s.state, __ATOMIC_ACQUIRE) != kSlotReady) return false;
  // Another process wrote it: the text ends within the slot however it was left.
  const size_t length = strnlen(s.text, sizeof(s.text) < size ? sizeof(s.text) - 1 : size - 1);
  memcpy(text, s.text, length);
  text[length] = '\0';
  __atomic_store_n(&s.state, kSlotFree, __ATOMIC_RELEASE);
  return true;
}

namespace {

// PM could not start after the early claim: the memory goes, as the server never ran.
void DropEarlyClaim() {
  if (g_early.pending && g_early.claimed) ReleaseInstanceMemory();
  g_early = EarlyClaim();
}

}  // namespace

void RunCommandLine(int argc, char **argv) {
  // Join the arguments with single blanks. A line that does not fit is refused as a whole rather than
  // cut, so that no command goes to a truncated host name.
  char line[kLineSize];
  size_t length = 0;
  line[0] = '\0';
  for (int i = 1; i < argc; i++) {
    const size_t part = strlen(argv[i]) + (i > 1 ? 1 : 0);
    if (length + part >= kLineSize) {
      Box(kUsage, "ORVEX Usage", MB_OK | MB_INFORMATION | MB_MOVEABLE);
      return;
    }
    if (i > 1) line[length++] = ' ';
    memcpy(line + length, argv[i], part - (i > 1 ? 1 : 0));
    length += part - (i > 1 ? 1 : 0);
    line[length] = '\0';
  }
  for (size_t i = 0; i < length; i++) line[i] = (char)tolower((unsigned char)line[i]);

  static const struct {
    const char *name;
    USHORT command;
  } options[] = {{"-settings", OrvCmdProperties},
                 {"-about", OrvCmdAbout},
                 {"-kill", OrvCmdClose},
                 {"-connect", OrvCmdAddClient}};

  size_t pos = 0;
  while (pos < length) {
    if (!IsTokenChar((unsigned char)line[pos])) {
      pos++;
      continue;
    }
    bool matched = false;
    for (const auto &option : options) {
      const size_t n = strlen(option.name);
      if (strncmp(line + pos, option.name, n) != 0) continue;
      matched = true;
      pos += n;
      if (option.command != OrvCmdAddClient) {
        PostCommand(option.command, 0);
        break;
      }
      while (pos < length && !IsTokenChar((unsigned char)line[pos])) pos++;
      const size_t start = pos;
      while (pos < length && IsTokenChar((unsigned char)line[pos])) pos++;
      if (pos == start) {
        PostCommand(OrvCmdAddClient, 0);
        break;
      }
      char *host = strndup(line + start, pos - start);
      if (host == nullptr) break;
      ConnectOut(host);
      free(host);
      break;
    }
    if (!matched) {
      Box(kUsage, "ORVEX Usage", MB_OK | MB_INFORMATION | MB_MOVEABLE);
      return;
    }
  }
}

void RunServer() {
  // The log, from the profile. The file is opened only once this copy knows it is the only server: the
  // opening rotates the file, which would otherwise move the running copy's log aside.
  setvbuf(stderr, nullptr, _IONBF, 0);
  orvlog.SetLevel(ReadIntSetting(ORV_KEY_LOGLEVEL, 1));
  APIRET rc = NO_ERROR;
  BOOL claimed;
  if (g_early.pending) {
    g_early.pending = false;
    claimed = g_early.claimed;
    rc = g_early.rc;
  } else {
    claimed = CreateInstanceMemory(&rc);
  }
  if (!claimed) {
    ErrorBox("Another instance of ORVEX is already running.");
    return;
  }
  char *name = ReadTextSetting(ORV_KEY_LOGFILENAME);
  orvlog.SetFile(name ? name : "orvex.log", ReadIntSetting(ORV_KEY_LOGAPPEND, 0) != 0);
  free(name);
  orvlog.SetMode(ReadIntSetting(ORV_KEY_LOGGING, 1) ? OrvLog::ModeFile : 0);
  orvlog.Print(0, "orvex : Starting ORVEX...\n");
  // Loads TALINHK, registers the exit-list handler and binds the seven exports.
  if (!LoadHookLibrary()) {
    ErrorBox("Error loading TALINHK.DLL");
    ReleaseInstanceMemory();
    return;
  }
  SetScreenHeight((SHORT)WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN));

  orvServer *server = new orvServer;
  orvAcceptDialogQuery acceptQuery;
  server->SetAcceptQuery(&acceptQuery);
  orvlog.Print(0, "orvex : server created ok\n");

  orvMenu *menu = new orvMenu(server);
  if (menu->ServiceWindow() == 0) {
    orvlog.Print(0, "orvex : failed to create tray menu/service window\n");
    WinPostQueueMsg(g_hmq, WM_QUIT, 0, 0);
  } else {
    PublishInstanceWindow(rc, menu->ServiceWindow());
  }

  StopSignals stopSignals;
  stopSignals.Install(g_hab, g_hmq);
  QMSG qmsg;
  while (WinGetMsg(g_hab, &qmsg, NULLHANDLE, 0, 0)) {
    orvlog.Print(9, "orvex : message %d received\n", (int)qmsg.msg);
    WinDispatchMsg(g_hab, &qmsg);
  }
  orvlog.Print(0, "orvex : shutting down server\n");
  // No second start may find a window that is about to go.
  PublishInstanceWindow(rc, 0);

  delete menu;
  server->Shutdown();  // the client threads are gone before the object is taken down
  delete server;

  FreeHookLibrary();
  ReleaseInstanceMemory();
  stopSignals.Remove(g_hab);
  orvlog.Print(0, "orvex : ORVEX ended\n");
  orvlog.SetMode(0);  // the file is closed, with every line in it
}

bool DecideCommandProcess(int argc) {
  if (g_early.decided) return g_early.command;
  g_early.decided = true;
  if (argc > 1) {
    g_early.command = true;  // options never start a server
  } else {
    // Without options the start is a server unless a copy already holds the memory; claiming it now
    // rather than asking whether it exists leaves no gap in which the answer could change.
    g_early.claimed = CreateInstanceMemory(&g_early.rc);
    g_early.pending = true;
    g_early.command = !g_early.claimed;
  }
  // A command process opens no display of its own and its boxes go to the terminal. When the workstation
  // already runs (the program started inside a test, say) the call changes nothing.
  if (g_early.command) Os2EmuCommandProcess();
  return g_early.command;
}

int OrvexMain(int argc, char **argv) {
  omni_thread::stacksize(kOrvThreadStackSize);
  DecideCommandProcess(argc);
  g_hab = WinInitialize(0);
  if (g_hab == 0) {
    DosBeep(100, 100);
    DropEarlyClaim();
    return 1;
  }
  g_hmq = WinCreateMsgQueue(g_hab, 0);
  if (g_hmq == 0) {
    DosBeep(100, 100);
    WinTerminate(g_hab);
    DropEarlyClaim();
    return 1;
  }
  SetMainAnchorBlock(g_hab);
  SetMainQueue(g_hmq);
  if (argc <= 1)
    RunServer();
  else
    RunCommandLine(argc, argv);
  SetMainQueue(0);
  WinDestroyMsgQueue(g_hmq);
  WinTerminate(g_hab);
  g_hmq = 0;
  g_hab = 0;
  g_early = EarlyClaim();  // a later call in the same process decides afresh
  return 0;
}
