// The workstation lock (WinLockupSystem). Lockup covers the whole screen with a lock window that stays
// above every other window and takes all pointer and keyboard input, hardware and played back alike, so
// that whoever looks at the screen (locally or through a remote viewer) sees only the lock. Inside it an
// unlock dialog asks for the lockup password; the right one removes the lock, each wrong one makes the
// next try wait longer. The password lives in the user profile only as a salted PBKDF2 hash; when none is
// set yet, the dialog of the first lock asks for a new one first.
#include "wm.h"
#include "../dialog/dialog.h"

#include <os2emu.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

namespace pmwin {

namespace {

const char kApp[] = "PM_Lockup";
const char kKey[] = "LockupPassword";
const char kScheme[] = "pbkdf2-sha256";
const int kIterations = 100000;
const size_t kSaltSize = 16, kHashSize = 32;
const size_t kMaxPassword = 63;
const size_t kMinPassword = 4;
const int kMaxDelaySeconds = 30;

const char kLockClass[] = "#LockupScreen";
enum { IdDialog = 1, IdPassword = 100, IdConfirm = 101, IdStatus = 102, IdTimer = 1 };

std::string Hex(const unsigned char *p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

bool Unhex(const std::string &text, unsigned char *out, size_t n) {
  if (text.size() != 2 * n) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned v = 0;
    if (std::sscanf(text.c_str() + 2 * i, "%2x", &v) != 1) return false;
    out[i] = static_cast<unsigned char>(v);
  }
  return true;
}

bool Derive(const char *password, const unsigned char *salt, int iterations, unsigned char *out) {
  return PKCS5_PBKDF2_HMAC(password, static_cast<int>(std::strlen(password)), salt, static_cast<int>(kSaltSize),
                           iterations, EVP_sha256(), static_cast<int>(kHashSize), out) == 1;
}

// The stored record: "pbkdf2-sha256$ITERATIONS$SALT$HASH", salt and hash in hexadecimal. Empty when
// none is stored.
std::string StoredRecord() {
  char buf[256] = "";
  ULONG n = PrfQueryProfileString(HINI_USERPROFILE, kApp, kKey, "", buf, sizeof buf);
  return n > 1 ? std::string(buf) : std::string();
}

bool Verify(const char *password) {
  const std::string record = StoredRecord();
  char scheme[32] = "", salt[2 * kSaltSize + 2] = "", hash[2 * kHashSize + 2] = "";
  int iterations = 0;
  if (std::sscanf(record.c_str(), "%31[^$]$%d$%33[0-9a-f]$%65[0-9a-f]", scheme, &iterations, salt, hash) != 4 ||
      std::strcmp(scheme, kScheme) != 0 || iterations < 1 || iterations > 10000000)
    return false;
  unsigned char s[kSaltSize], want[kHashSize], got[kHashSize];
  if (!Unhex(salt, s, kSaltSize) || !Unhex(hash, want, kHashSize) || !Derive(password, s, iterations, got))
    return false;
  const bool same = CRYPTO_memcmp(want, got, kHashSize) == 0;
  OPENSSL_cleanse(got, sizeof got);
  return same;
}

bool Store(const char *password) {
  const size_t n = std::strlen(password);
  if (n < kMinPassword || n > kMaxPassword) return false;
  unsigned char salt[kSaltSize], hash[kHashSize];
  if (RAND_bytes(salt, sizeof salt) != 1 || !Derive(password, salt, kIterations, hash)) return false;
  const std::string record = std::string(kScheme) + "$" + std::to_string(kIterations) + "$" +
                             Hex(salt, sizeof salt) + "$" + Hex(hash, sizeof hash);
  OPENSSL_cleanse(hash, sizeof hash);
  return PrfWriteProfileString(HINI_USERPROFILE, kApp, kKey, record.c_str()) != FALSE;
}

// The lock's dialog: its state lives here, owned by the lock thread.
struct Lock {
  HWND screen = 0;       // the lock window
  HWND dialog = 0;       // the unlock (or first-lock) dialog inside it
  bool setting = false;  // no password stored yet: the dialog asks for a new one
  int failures = 0;
  bool waiting = false;  // a wrong try's delay runs
};

std::thread g_lockThread;
bool g_lockJoinRegistered = false;
// The lock thread's queue while it serves the lock, and whether it still runs (guarded by g_lockMu).
std::mutex g_lockMu;
std::condition_variable g_lockCv;
HMQ g_lockQueue = 0;
bool g_lockRunning = false;
bool g_lockStop = false;  // the workstation stops: the lock thread ends

void ReadField(HWND dlg, ULONG id, char *buf, size_t size) {
  buf[0] = '\0';
  WinQueryDlgItemText(dlg, id, static_cast<LONG>(size), buf);
  buf[size - 1] = '\0';
  WinSetDlgItemText(dlg, id, "");
}

void Prompt(Lock *lock) {
  WinSetDlgItemText(lock->dialog, IdStatus,
                    lock->setting ? "No lockup password is set. Choose one (4 to 63 characters), type it twice:"
                                  : "Type the lockup password and press Enter:");
}

void Unlocked(Lock *lock) {
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.locked = false;
    g.lockWindow = 0;
    g.lockFocus = 0;
  }
  WinDestroyWindow(lock->screen);  // the lock thread's loop ends with it
}

void Try(Lock *lock) {
  if (lock->waiting) return;
  char first[kMaxPassword + 2], second[kMaxPassword + 2];
  ReadField(lock->dialog, IdPassword, first, sizeof first);
  if (lock->setting) {
    ReadField(lock->dialog, IdConfirm, second, sizeof second);
    const size_t n = std::strlen(first);
    if (std::strcmp(first, second) != 0) {
      WinSetDlgItemText(lock->dialog, IdStatus, "The two passwords differ. Type the new one twice:");
    } else if (n < kMinPassword || n > kMaxPassword) {
      WinSetDlgItemText(lock->dialog, IdStatus, "The password needs 4 to 63 characters. Type it twice:");
    } else if (!Store(first)) {
      WinSetDlgItemText(lock->dialog, IdStatus, "The password could not be stored in the profile. Try again:");
    } else {
      // From now on the workstation is locked with it: the dialog asks for it like any unlock.
      lock->setting = false;
      WinShowWindow(WinWindowFromID(lock->dialog, IdConfirm), FALSE);
      Prompt(lock);
    }
    OPENSSL_cleanse(first, sizeof first);
    OPENSSL_cleanse(second, sizeof second);
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(lock->dialog, IdPassword));
    return;
  }
  const bool right = Verify(first);
  OPENSSL_cleanse(first, sizeof first);
  if (right) {
    Unlocked(lock);
    return;
  }
  // Every wrong try doubles the wait before the next one (1, 2, 4 ... 30 seconds).
  lock->failures++;
  const int seconds = std::min(kMaxDelaySeconds, 1 << std::min(lock->failures - 1, 5));
  char text[96];
  std::snprintf(text, sizeof text, "Wrong password. Try again in %d second%s.", seconds, seconds == 1 ? "" : "s");
  WinSetDlgItemText(lock->dialog, IdStatus, text);
  lock->waiting = true;
  WinEnableWindow(WinWindowFromID(lock->dialog, IdPassword), FALSE);
  WinEnableWindow(WinWindowFromID(lock->dialog, DID_OK), FALSE);
  WinStartTimer(0, lock->dialog, IdTimer, static_cast<ULONG>(seconds) * 1000);
}

MRESULT EXPENTRY LockDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  Lock *lock = static_cast<Lock *>(WinQueryWindowPtr(hwnd, QWL_USER));
  switch (msg) {
    case WM_INITDLG: WinSetWindowPtr(hwnd, QWL_USER, PVOIDFROMMP(mp2)); return (MRESULT)FALSE;
    case WM_COMMAND:
      // Only the unlock button (or Enter) does anything; Escape and the like do not close the lock.
      if (lock && SHORT1FROMMP(mp1) == DID_OK) Try(lock);
      return 0;
    case WM_TIMER:
      if (lock && SHORT1FROMMP(mp1) == IdTimer) {
        WinStopTimer(0, hwnd, IdTimer);
        lock->waiting = false;
        WinEnableWindow(WinWindowFromID(hwnd, IdPassword), TRUE);
        WinEnableWindow(WinWindowFromID(hwnd, DID_OK), TRUE);
        Prompt(lock);
        WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, IdPassword));
        return 0;
      }
      break;
    case WM_CLOSE: return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

MRESULT EXPENTRY LockScreenProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_PAINT: {
      RECTL r;
      HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
      RECTL all;
      WinQueryWindowRect(hwnd, &all);
      WinFillRect(hps, &all, CLR_DARKBLUE);
      RECTL top = all;
      top.yBottom = all.yTop - all.yTop / 4;
      char text[] = "This workstation is locked.";
      WinDrawText(hps, -1, text, &top, CLR_WHITE, CLR_DARKBLUE, DT_CENTER | DT_VCENTER);
      WinEndPaint(hps);
      return 0;
    }
    case WM_CLOSE: return 0;  // only the password removes the lock
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    case WM_BUTTON3DOWN: return (MRESULT)TRUE;  // pointer input beside the dialog goes nowhere
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

HWND MakeDialog(HWND screen, Lock *lock) {
  const LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  const LONG cw = std::min<LONG>(380, sw - 8), ch = 150, m = 12, rowH = 24,
             fieldW = std::min<LONG>(220, cw - 2 * m);
  pmctl::DlgDesc d;
  d.pixels = true;
  d.title = "Workstation Locked";
  d.id = IdDialog;
  d.font = "8.Helv";
  d.styleGiven = true;
  d.style = FS_DLGBORDER | WS_VISIBLE;
  d.fcfGiven = true;
  d.fcf = FCF_TITLEBAR | FCF_DLGBORDER;
  d.cx = cw;
  d.cy = ch;
  d.x = std::max<LONG>(0, (sw - cw) / 2);
  d.y = std::max<LONG>(0, (sh - ch) / 2);
  auto add = [&d](PSZ cls, const char *text, LONG id, ULONG style, LONG x, LONG y, LONG cx, LONG cy) {
    pmctl::CtlDesc c;
    c.cls = cls;
    c.text = text;
    c.id = id;
    c.style = style | WS_VISIBLE;
    c.x = x;
    c.y = y;
    c.cx = cx;
    c.cy = cy;
    d.controls.push_back(c);
  };
  add(WC_STATIC, "", IdStatus, SS_TEXT | DT_LEFT | DT_WORDBREAK, m, ch - m - 2 * rowH, cw - 2 * m, 2 * rowH);
  add(WC_ENTRYFIELD, "", IdPassword, ES_UNREADABLE | ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP | WS_GROUP,
      (cw - fieldW) / 2, ch - m - 3 * rowH, fieldW, rowH - 4);
  add(WC_ENTRYFIELD, "", IdConfirm, ES_UNREADABLE | ES_MARGIN | ES_AUTOSCROLL | WS_TABSTOP, (cw - fieldW) / 2,
      ch - m - 4 * rowH + 4, fieldW, rowH - 4);
  add(WC_BUTTON, "Unlock", DID_OK, BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP, (cw - 90) / 2, m, 90, rowH);
  if (!lock->setting) d.controls[2].style &= ~WS_VISIBLE;
  HWND dlg = pmctl::CreateDialog(screen, screen, LockDialogProc, d, lock);
  if (!dlg) return 0;
  for (ULONG id : {IdPassword, IdConfirm})
    WinSendDlgItemMsg(dlg, id, EM_SETTEXTLIMIT, MPFROMSHORT(kMaxPassword), 0);
  return dlg;
}

// The lock thread: makes the lock window and its dialog, then serves them until the lock is removed
// or the workstation stops.
void LockThread(std::promise<void> *made) {
  // The workstation may stop while the lock is being made (a program ending): then this thread's PM
  // calls fail and it ends, rather than waiting to start the workstation again.
  t_noWorkstationStart = true;
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  Lock lock;
  lock.setting = StoredRecord().empty();
  WinRegisterClass(hab, kLockClass, LockScreenProc, CS_CLIPCHILDREN, sizeof(PVOID));
  const LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  lock.screen = hmq ? WinCreateWindow(HWND_DESKTOP, kLockClass, "", WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, sw, sh,
                                      NULLHANDLE, HWND_TOP, 0, nullptr, nullptr)
                    : 0;
  lock.dialog = lock.screen ? MakeDialog(lock.screen, &lock) : 0;
  HWND entry = lock.dialog ? WinWindowFromID(lock.dialog, IdPassword) : 0;
  {
    std::lock_guard<std::mutex> l(g.mu);
    g.lockWindow = entry ? lock.screen : 0;
    g.lockFocus = entry;
    if (!entry) g.locked = false;  // no lock could be made: say so rather than pretend
    LayoutChangedLocked();
  }
  made->set_value();
  bool stop;
  {
    std::lock_guard<std::mutex> l(g_lockMu);
    g_lockQueue = entry ? hmq : 0;
    stop = g_lockStop;
  }
  if (entry && !stop) {
    Prompt(&lock);
    WinSetFocus(HWND_DESKTOP, entry);
    QMSG q;
    while (WinGetMsg(hab, &q, NULLHANDLE, 0, 0)) {
      WinDispatchMsg(hab, &q);
      if (!WinIsWindow(hab, lock.screen)) break;
    }
  }
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (g.lockWindow == lock.screen) {
      g.lockWindow = 0;
      g.lockFocus = 0;
    }
  }
  if (lock.screen && WinIsWindow(hab, lock.screen)) WinDestroyWindow(lock.screen);
  if (hmq) WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  std::lock_guard<std::mutex> l(g_lockMu);
  g_lockQueue = 0;
  g_lockRunning = false;
  g_lockCv.notify_all();
}

bool InLockTree(const Window *w) {
  Window *lock = Win(g.lockWindow);
  return lock && w && (w == lock || IsDescendant(w, lock));
}

}  // namespace

thread_local bool t_noWorkstationStart = false;

void StopLockThread() {
  std::unique_lock<std::mutex> l(g_lockMu);
  if (!g_lockRunning) return;
  g_lockStop = true;
  if (g_lockQueue) WinPostQueueMsg(g_lockQueue, WM_QUIT, 0, 0);
  // Bounded: a lock thread that waits on another thread of the stopping workstation ends once its queues
  // are gone (the join at the stop's end).
  g_lockCv.wait_for(l, std::chrono::seconds(2), [] { return !g_lockRunning; });
}

Window *LockPointerTargetLocked(Window *w) {
  Window *lock = Win(g.lockWindow);
  if (!lock || InLockTree(w)) return w;
  return lock;
}

Window *LockKeyTargetLocked(Window *w) {
  Window *lock = Win(g.lockWindow);
  if (!lock || InLockTree(w)) return w;
  Window *entry = Win(g.lockFocus);
  return entry ? entry : lock;
}

size_t TopInsertIndexLocked(const Window *parent, const Window *w) {
  Window *lock = Win(g.lockWindow);
  if (!lock || lock == w || parent != g.desktop || parent->children.empty() || parent->children.front() != lock)
    return 0;
  return 1;
}

}  // namespace pmwin

using namespace pmwin;

extern "C" {

BOOL APIENTRY WinLockupSystem(HAB) {
  std::thread previous;
  {
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.running) return FALSE;
    if (g.locked) return TRUE;
    previous = std::move(g_lockThread);
  }
  if (previous.joinable()) previous.join();  // the thread of an earlier lock, already ended
  // The call returns once the lock window covers the screen.
  std::promise<void> made;
  std::future<void> ready = made.get_future();
  {
    std::lock_guard<std::mutex> l(g_lockMu);
    g_lockRunning = true;
    g_lockStop = false;
  }
  {
    // Checked, started and registered for the stop's join in one step, so that a workstation stopping
    // meanwhile either never sees this lock or joins its thread.
    std::lock_guard<std::mutex> l(g.mu);
    if (!g.running || g.locked) {
      std::lock_guard<std::mutex> ll(g_lockMu);
      g_lockRunning = false;
      return g.locked ? TRUE : FALSE;
    }
    g.locked = true;
    g_lockThread = std::thread(LockThread, &made);
    if (!g_lockJoinRegistered) {
      g_lockJoinRegistered = true;
      g.atStop.push_back([] {
        std::thread t;
        {
          std::lock_guard<std::mutex> l(g.mu);
          t = std::move(g_lockThread);
          g_lockJoinRegistered = false;
        }
        if (t.joinable()) t.join();
      });
    }
  }
  ready.wait();
  return Os2EmuIsLocked();
}

BOOL APIENTRY Os2EmuSetLockupPassword(PCSZ pszPassword) {
  if (!pszPassword) return FALSE;
  return Store(pszPassword) ? TRUE : FALSE;
}

BOOL APIENTRY Os2EmuLockupPasswordSet(void) { return StoredRecord().empty() ? FALSE : TRUE; }

}  // extern "C"
