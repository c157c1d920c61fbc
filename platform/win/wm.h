// State of the window manager shared by its source files: the objects, the workstation state by service
// and its lock rules (above State), and the helpers the services share.
#ifndef PLATFORM_WIN_WM_H
#define PLATFORM_WIN_WM_H

#include <os2.h>

#include <os2emu.h>

#include "pmkernel.h"
#include "pmwinint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pmwin {

using Clock = std::chrono::steady_clock;

// ---- rectangle lists (disjoint rectangles) -----------------------------------------------------------
using Rects = std::vector<RECTL>;
bool RectEmpty(const RECTL &r);
RECTL RectIntersect(const RECTL &a, const RECTL &b);
void RectsIntersect(Rects &list, const RECTL &clip);
Rects RectsIntersectList(const Rects &a, const Rects &b);
void RectsSubtract(Rects &list, const RECTL &cut);
void RectsSubtractList(Rects &list, const Rects &cut);
void RectsUnion(Rects &list, const RECTL &add);
void RectsUnionList(Rects &list, const Rects &add);
void RectsOffset(Rects &list, LONG dx, LONG dy);
RECTL RectsBounds(const Rects &list);

// ---- objects ---------------------------------------------------------------------------------------------
struct Class {
  std::string name;
  PFNWP proc = nullptr;
  ULONG style = 0;
  ULONG cbData = 0;
};

struct Queue;

struct Window {
  HWND h = 0;
  std::shared_ptr<Class> cls;
  PFNWP proc = nullptr;
  Window *parent = nullptr;
  HWND owner = 0;
  std::vector<Window *> children;  // z-order, topmost first
  ULONG style = 0;
  ULONG id = 0;
  LONG x = 0, y = 0, cx = 0, cy = 0;  // relative to the parent's lower-left corner
  RECTL restore = {0, 0, 0, 0};       // position before minimize / maximize
  bool hasRestore = false;
  std::string text;
  std::vector<uint8_t> words;
  HMQ hmq = 0;  // owning queue; 0 for the desktop and object windows
  std::shared_ptr<pmkernel::Process> process;
  Rects update;  // invalid area, window coordinates
  bool destroying = false;
  bool flashing = false;
  // A window that draws only parts of itself (a group box: frame and text) hides what lies beneath it only
  // there: these rectangles, window coordinates. Without them it hides its whole rectangle.
  bool partCover = false;
  Rects cover;
};

struct SentMsg {
  HWND hwnd = 0;
  ULONG msg = 0;
  MPARAM mp1 = nullptr, mp2 = nullptr;
  MRESULT result = nullptr;
  bool done = false;
  bool interTask = false;
  bool destroyRequest = false;
  std::condition_variable *wake = nullptr;
};

struct Queue {
  HMQ h = 0;
  std::thread::id thread;
  TID tid = 0;
  std::shared_ptr<pmkernel::Process> process;
  std::deque<QMSG> posted;
  std::deque<SentMsg *> sent;
  std::condition_variable cv;
  size_t limit = 4096;
  bool waiting = false;    // the owner blocks in WinGetMsg / WinWaitMsg with nothing to do
  unsigned busySends = 0;  // sent messages being handled right now
  bool taken = false;      // the owner took a message and has neither dispatched it nor come back since
  bool dead = false;
};

struct Timer {
  HWND hwnd = 0;
  ULONG id = 0;
  HMQ hmq = 0;
  ULONG period = 0;
  Clock::time_point due;
};

struct Hook {
  LONG type = 0;
  HMQ hmq = 0;  // 0: system-wide
  PFN pfn = nullptr;
  HMODULE hmod = 0;
};

struct InputEvent {
  enum Kind { Move, Button, Key } kind = Move;
  LONG x = 0, y = 0;
  int button = 0;
  bool down = false;
  USHORT scan = 0, vkey = 0, ch = 0;
  bool repeat = false;
};

struct ButtonTrack {
  bool down = false;
  HWND hwnd = 0;
  POINTL at = {0, 0};
  Clock::time_point when;
  bool wasDouble = false;
  HWND lastDownHwnd = 0;
  POINTL lastDownAt = {0, 0};
  Clock::time_point lastDownTime;
  bool lastDownValid = false;
};

struct ThreadState {
  HAB hab = 0;
  HMQ hmq = 0;
  ERRORID lastError = 0;
  std::condition_variable cv;  // woken when a message sent from a thread without queue is answered
  ~ThreadState();
};
ThreadState &TS();

// ---- the workstation state, by service ------------------------------------------------------------------
// One process holds one workstation, g. Its parts below are the services' own state; they share one
// lock, g.mu, because a single window-manager call touches several of them at once (creating a window
// enters the handle table, the tree, the class's record and perhaps the focus). The rules:
//  - Every member is read and written with g.mu held, unless its part says otherwise.
//  - Window procedures, hooks, the graphics family and the display drivers are always called with g.mu
//    released; a function whose name ends in Locked expects it held and never releases it.
//  - Lock order: the graphics family's GpiLock() may be held when g.mu is taken, never the reverse. The
//    services with a mutex of their own (atoms, clipboard, switch list, programs, window enumerations,
//    accelerator tables) are leaves: none of them is held while g.mu or another lock is taken, and g.mu
//    is never held while one of them is taken.
//  - Condition variables of the parts are waited on with g.mu.

// Life of the workstation (wmemu.cpp).
struct LifeState {
  bool running = false;
  unsigned slot = 0;  // this workstation's number in the handles it gives out
  Clock::time_point epoch = Clock::now();
  std::vector<std::function<void()>> atStop;
  bool locked = false;             // WinLockupSystem, until the lock is opened
  HWND lockWindow = 0;             // while locked: the lock window, which covers the screen and takes all input
  HWND lockFocus = 0;              // its password field, where keyboard input goes
  std::condition_variable idleCv;  // woken when a queue, the input or a timer may have become idle
};

// Windows and their handles (handles.cpp, window.cpp, winpos.cpp). A handle is
// slot << 24 | generation << 16 | index; a freed index comes back with the next generation.
struct WindowTable {
  std::vector<Window *> wins;
  std::vector<uint8_t> winGen;
  std::deque<uint16_t> freeWin;
  Window *desktop = nullptr;
  Window *object = nullptr;
  uint64_t layoutGen = 1;  // LayoutChangedLocked bumps it; read through LayoutGeneration()
};

// Message queues (wmmsg.cpp). A queue record outlives a stopped workstation while its thread may still
// wait on it (stoppedQueues), so that the thread wakes and sees it dead instead of a freed record.
struct QueueTable {
  std::vector<Queue *> queues;
  std::vector<Queue *> stoppedQueues;
  std::vector<uint16_t> queueGen;
};

// Window classes (class.cpp): records are shared, so a window keeps its class when it is registered again.
struct ClassTable {
  std::map<std::string, std::shared_ptr<Class>> classes;
};

// Timers (timer.cpp; the queues take WM_TIMER from them in wmmsg.cpp).
struct TimerTable {
  std::vector<Timer> timers;
};

// Hooks (hook.cpp; called from wmmsg.cpp and wminput.cpp). msgInputHooks counts the message-input hooks:
// while there is one, the system-input thread polls it for played-back messages.
struct HookTable {
  std::vector<Hook> hooks;
  std::atomic<unsigned> msgInputHooks{0};
  std::map<HMODULE, int> hookCalls;  // hook procedures running now on any thread, by module
  std::condition_variable hookCv;    // woken when one of them returns
};

// Focus, activation and capture (focus.cpp, wminput.cpp).
struct FocusState {
  HWND capture = 0, focus = 0, active = 0;
};

// System input (wminput.cpp): the pointer, the keyboard state and the queue of hardware events that the
// system-input thread turns into messages.
struct InputState {
  POINTL pointer = {0, 0};
  uint8_t keys[256] = {};
  bool scanDown[256] = {}, vkDown[256] = {};  // hardware keys held, to mark repeats
  std::deque<InputEvent> input;
  std::condition_variable inputCv;
  bool inputCheck = false;
  bool inputBusy = false;
  bool inputRunning = false;  // the system-input thread is detached; Stop waits for this to clear
  bool inputStop = false;
  ButtonTrack buttons[4];
  // Input is serialised as on PM: once a button or key message has been routed to a queue, the next
  // input event waits until that queue's thread has taken the message and come back for another one (or
  // kInputHoldMs have passed, so that a thread that stops reading does not stop the workstation). So the
  // capture, focus and activation that the handler sets apply to the input that follows it.
  HMQ holdQueue = 0;
  ULONG holdSerial = 0;  // tag of the held message (QMSG.reserved while it waits in the queue)
  bool holdTaken = false;
  Clock::time_point holdUntil;
  ULONG inputSerial = 0;
  // What the last WM_MOUSEMOVE went to, in that window's coordinates: when a layout change puts another
  // window under the still pointer or moves the one under it, the system-input thread sends a move.
  HWND moveTarget = 0;
  POINTL moveAt = {0, 0};
  uint64_t pointerLayoutGen = 0;  // layout generation the pointer target was last checked against
  LONG sysValues[SV_CSYSVALUES] = {};
  std::function<void(LONG, LONG)> pointerMoved;  // called with g.mu released
};

// The desktop window is painted by its own thread, as PM's shell thread does: WM_PAINT for its update
// region comes from that thread's queue, so the input hooks see it. Messages posted to it go there too
// (wmpaint.cpp).
struct DesktopThreadState {
  HMQ desktopQueue = 0;
  bool desktopRunning = false;  // the desktop thread is detached; Stop waits for this to clear
  bool desktopStop = false;
};

struct State : LifeState,
               WindowTable,
               QueueTable,
               ClassTable,
               TimerTable,
               HookTable,
               FocusState,
               InputState,
               DesktopThreadState {
  std::mutex mu;  // guards every part (the rules above)
};
extern State &g;  // never destroyed: detached threads may still use it while the program exits

// A window moved, changed size, visibility, z-order or parent, or went (lock held).
inline void LayoutChangedLocked() {
  g.layoutGen++;
  g.inputCv.notify_all();
}

// The queue that gets WM_PAINT for w and its posted messages: the desktop thread's for the desktop.
inline HMQ QueueOf(const Window *w) { return w == g.desktop ? g.desktopQueue : w->hmq; }

// Hook procedures are stored as PFN and called by their real type.
template <class T>
T HookFn(PFN p) {
  return reinterpret_cast<T>(reinterpret_cast<void (*)(void)>(p));
}
// Brackets the calls of a hook snapshot (lock held at both ends), so that DosFreeModule can wait until no
// thread still runs a hook procedure of the module it unloads (one may still return after releasing itself).
void HookCallsBeginLocked(const std::vector<Hook> &hooks);
void HookCallsEndLocked(const std::vector<Hook> &hooks);

// ---- helpers (lock held unless the name says otherwise) ---------------------------------------------------
Window *Win(HWND h);        // valid local window or nullptr (HWND_DESKTOP / HWND_OBJECT resolve)
Queue *Q(HMQ h);            // valid queue or nullptr
Queue *CurrentQ();          // queue of the calling thread or nullptr
bool IsForeign(HWND h);     // a window handle of another workstation
void SetError(ULONG code);  // sets the calling thread's last error (severity error)
LONG ScreenWidth();         // g.mu held
LONG ScreenHeight();        // g.mu held
POINTL ScreenOrigin(const Window *w);
RECTL ScreenRectOf(const Window *w);
bool IsShowing(const Window *w);  // itself and every ancestor visible, under the desktop
Rects VisibleOf(const Window *w, bool clipChildren);
Rects VisibleTree(const Window *w);  // visible area of w including its descendants
bool ClipsKids(const Window *w);
Window *TopLevel(Window *w);  // the ancestor that is a child of the desktop
void Wake(Queue *q);
void InvalidateScreen(const Rects &area, const Window *skipTree);  // adds to update regions
void InvalidateIn(Window *w, const Rects &screenArea, bool includeChildren);
void Unlink(Window *w);
void DiscardQueueTimers(HMQ hmq);
bool PostLocked(Window *w, Queue *q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, const POINTL *ptl);
ULONG NowMs();
constexpr int kInputHoldMs = 500;
// QMSG.reserved of a message the system input put into a queue (cleared before anyone sees it): bit 31
// marks input, bit 30 asks for hit-testing when it is taken, the low bits are the hold tag.
constexpr ULONG kFromInput = 0x80000000u;
constexpr ULONG kHitTest = 0x40000000u;
Window *WindowBeneathLocked(POINTL p, const Window *skip);  // deepest visible window at p, skip's tree left out
void HoldInputLocked(Queue *q);                             // holds further input for the message just posted to q
void InputTakenLocked(Queue *q, QMSG &m);                   // q's thread removed m from its queue
void InputComeBackLocked(Queue *q);                         // q's thread asks for its next message
void ReleaseInputHoldLocked();
bool IsDescendant(const Window *w, const Window *ancestor);
// The workstation lock (lockup.cpp): while it stands, pointer and key input and the focus meant for a
// window outside the lock go to the lock (its password field for keys and focus), and a window brought
// to the top of the desktop goes beneath the lock window (the index in the desktop's children where
// HWND_TOP inserts).
Window *LockPointerTargetLocked(Window *w);
Window *LockKeyTargetLocked(Window *w);
size_t TopInsertIndexLocked(const Window *parent, const Window *w);
// Set on a thread of the layer's own (the lock's) that must never start a stopped workstation again: PM
// calls on it fail once the workstation has stopped.
extern thread_local bool t_noWorkstationStart;
// Ends the lock's thread, if one runs, before the workstation's windows go (Os2EmuStop).
void StopLockThread();

// With the lock released:
MRESULT SendMsgInternal(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void StartDesktop();  // starts the desktop thread and waits until it painted the whole screen once
void StopDesktop();
void DestroyWindowTree(HWND hwnd);
void SetFocusInternal(HWND hwndFocus, bool activateOnly, ULONG flFocusChange = 0);
void ActivateOnClick(HWND hwnd);
void StartInput();
void StopInput();
void PlayPendingLocked();
void CleanupThread(ThreadState &ts);
// Each service's tables, emptied when the workstation stops.
void StopAtoms();
void StopClipboard();
void StopSwitchList();
// The switch list has one entry per program: added when its first queue is created, gone when it ends.
void EnsureSwitchEntry(const std::shared_ptr<pmkernel::Process> &proc);
void RemoveSwitchEntries(PID pid);
// Emulated programs registered by name (Os2EmuRegisterProgram) and started on a thread of their own.
bool FindProgram(const char *exe, ULONG *type, PFNOS2EMUMAIN *entry);
PID StartEmulated(const std::string &name, ULONG type, PFNOS2EMUMAIN entry, const std::vector<std::string> &args,
                  std::function<void(PID, LONG)> onEnd);
bool IpcStart();
void IpcStop();
bool PostForeign(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
HWND AllocSystemHandle(Window *w);
HWND AllocHandle(Window *w);      // enters w in the handle table and gives it its handle; 0 when full
void FreeHandle(Window *w);       // the handle goes stale; its slot comes back with a new generation
std::string ClassKey(PCSZ name);  // class table key of a name or of an integer class (WC_FRAME etc.)

// Coordinates are kept well inside 32 bits so that sums of positions and sizes never overflow.
constexpr LONG kMaxCoord = 1 << 24;
inline LONG ClampPos(LONG v) { return v < -kMaxCoord ? -kMaxCoord : v > kMaxCoord ? kMaxCoord : v; }
inline LONG ClampSize(LONG v) { return v < 0 ? 0 : v > kMaxCoord ? kMaxCoord : v; }
std::string ConfigValue(const std::string &name);

}  // namespace pmwin

#endif
