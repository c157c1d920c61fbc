// Hooks as the hook library uses them (input, send-message, message-input playback) and system input.
#include "wmtest.h"

#include <pmctls.h>

#include "pmkernel.h"

using namespace wmtest;

namespace {

struct Main {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  Main() { RegisterRec(hab); }
  ~Main() {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
};

HWND Make(HWND parent, LONG x, LONG y, LONG cx, LONG cy, ULONG id = 1, ULONG style = WS_VISIBLE) {
  return WinCreateWindow(parent, "Rec", "", style, x, y, cx, cy, 0, HWND_TOP, id, nullptr, nullptr);
}

UCHAR ProcessTypeSeenByHook() {
  SEL global = 0, local = 0;
  if (DosGetInfoSeg(&global, &local)) return 0xff;
  PLINFOSEG li = (PLINFOSEG)DosSelToFlat(local);
  return li ? li->typeProcess : 0xfe;
}

// ---- input and send-message hooks ----------------------------------------------------------------------
struct Seen {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1, mp2;
  std::thread::id thread;
  UCHAR processType;
  size_t procSawBefore = 0;  // how often the window procedure had seen this message when the hook ran
};
std::mutex g_seenMu;
std::vector<Seen> g_inputSeen, g_sendSeen;
std::atomic<ULONG> g_swallow{0};

BOOL EXPENTRY InputHook(HAB, PQMSG pq, ULONG) {
  {
    std::lock_guard<std::mutex> l(g_seenMu);
    g_inputSeen.push_back(
        Seen{pq->hwnd, pq->msg, pq->mp1, pq->mp2, std::this_thread::get_id(), ProcessTypeSeenByHook()});
  }
  return pq->msg == g_swallow.load() ? TRUE : FALSE;
}

VOID EXPENTRY SendHook(HAB, PSMHSTRUCT psmh, BOOL) {
  std::lock_guard<std::mutex> l(g_seenMu);
  g_sendSeen.push_back(Seen{psmh->hwnd, psmh->msg, psmh->mp1, psmh->mp2, std::this_thread::get_id(), 0,
                            Recorder::Get().Of(psmh->hwnd, psmh->msg).size()});
}

std::vector<Seen> SeenOf(std::vector<Seen> &v, HWND hwnd, ULONG msg) {
  std::lock_guard<std::mutex> l(g_seenMu);
  std::vector<Seen> out;
  for (const Seen &s : v)
    if (s.hwnd == hwnd && s.msg == msg) out.push_back(s);
  return out;
}

// ---- playback, the way the hook library plays one message ----------------------------------------------
std::atomic<ULONG> g_pending{0};
MPARAM g_pmp1, g_pmp2;
std::atomic<int> g_supplied{0}, g_skips{0};
std::atomic<UCHAR> g_playType{0};
HEV g_playSem = 0;

BOOL EXPENTRY PlaybackProc(HAB hab, PQMSG pq, BOOL fSkip, PBOOL pfNoRecord) {
  if (pfNoRecord) *pfNoRecord = TRUE;
  if (fSkip) {
    g_pending = 0;
    g_skips++;
    WinReleaseHook(hab, 0, HK_MSGINPUT, (PFN)(void *)PlaybackProc, 0);
    DosPostEventSem(g_playSem);
    return FALSE;
  }
  if (!g_pending) return FALSE;
  g_playType = ProcessTypeSeenByHook();
  pq->msg = g_pending;
  pq->mp1 = g_pmp1;
  pq->mp2 = g_pmp2;
  pq->time = WinGetCurrentTime(hab);
  g_supplied++;
  return TRUE;
}

bool Play(HAB hab, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (!g_playSem && DosCreateEventSem(nullptr, &g_playSem, DC_SEM_SHARED, FALSE)) return false;
  ULONG count;
  DosResetEventSem(g_playSem, &count);
  g_pmp1 = mp1;
  g_pmp2 = mp2;
  g_pending = msg;
  if (!WinSetHook(hab, 0, HK_MSGINPUT, (PFN)(void *)PlaybackProc, 0)) return false;
  WinCheckInput(hab);
  APIRET rc = DosWaitEventSem(g_playSem, 1000);
  if (rc == ERROR_TIMEOUT) WinReleaseHook(hab, 0, HK_MSGINPUT, (PFN)(void *)PlaybackProc, 0);
  g_pending = 0;
  return rc == 0;
}

MPARAM KeyMp1(USHORT flags, UCHAR scan) {
  return (MPARAM)(uintptr_t)((ULONG)flags | (1u << 16) | ((ULONG)scan << 24));
}

}  // namespace

TEST(WinHook, InputHookRunsOnTheTakingThreadSeesItsListAndCanSwallow) {
  UiThread ui;
  HWND w = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 40, 40); });
  std::thread::id uiThread;
  ui.Run([&] {
    uiThread = std::this_thread::get_id();
    return 0;
  });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_TRUE(WinSetHook(0, 0, HK_INPUT, (PFN)(void *)InputHook, 0));
  g_swallow = WM_USER + 50;
  WinPostMsg(w, WM_USER + 50, 0, 0);
  WinPostMsg(w, WM_CHAR, KeyMp1(KC_CHAR, 0x1e), (MPARAM)0x61);
  WinPostMsg(w, WM_VSCROLL, 0, MPFROM2SHORT(0, SB_SLIDERPOSITION));
  WinPostMsg(w, WM_HSCROLL, 0, MPFROM2SHORT(0, SB_ENDSCROLL));
  WinInvalidateRect(w, nullptr, FALSE);
  ui.Run([&] { return WinStartTimer(ui.hab(), w, 3, 10); });
  Os2EmuPointerMove(20, 20);  // hardware input: a move and a click
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_TIMER));
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  WinReleaseHook(0, 0, HK_INPUT, (PFN)(void *)InputHook, 0);
  ui.Run([&] { return WinStopTimer(ui.hab(), w, 3); });
  for (ULONG m : {(ULONG)WM_USER + 50, (ULONG)WM_CHAR, (ULONG)WM_PAINT, (ULONG)WM_TIMER, (ULONG)WM_VSCROLL,
                  (ULONG)WM_HSCROLL, (ULONG)WM_MOUSEMOVE, (ULONG)WM_BUTTON1UP}) {
    SCOPED_TRACE(m);
    auto s = SeenOf(g_inputSeen, w, m);
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s[0].thread, uiThread);  // the window's own thread, neither the test's nor the system's
    EXPECT_EQ(s[0].processType, PT_PM);
  }
  EXPECT_TRUE(Recorder::Get().Of(w, WM_USER + 50).empty());  // swallowed
  EXPECT_EQ(Recorder::Get().Of(w, WM_CHAR).size(), 1u);
  // Released: nothing more is seen.
  size_t before = SeenOf(g_inputSeen, w, WM_USER + 51).size();
  WinPostMsg(w, WM_USER + 51, 0, 0);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_USER + 51));
  EXPECT_EQ(SeenOf(g_inputSeen, w, WM_USER + 51).size(), before);
  ui.Run([&] { return WinDestroyWindow(w); });
}

// What the input hook sees of the desktop window: the message, the thread and, for WM_PAINT, the update
// rectangle while the paint is still to be done.
struct DesktopSeen {
  ULONG msg;
  std::thread::id thread;
  BOOL hadUpdate;
  RECTL update;
};
std::vector<DesktopSeen> g_desktopSeen;

BOOL EXPENTRY DesktopHook(HAB hab, PQMSG pq, ULONG) {
  if (pq->hwnd != WinQueryDesktopWindow(hab, 0)) return FALSE;
  DesktopSeen d = {pq->msg, std::this_thread::get_id(), FALSE, {0, 0, 0, 0}};
  if (pq->msg == WM_PAINT) d.hadUpdate = WinQueryUpdateRect(pq->hwnd, &d.update);
  std::lock_guard<std::mutex> l(g_seenMu);
  g_desktopSeen.push_back(d);
  return FALSE;
}

// The desktop repaints what a window uncovers on a thread of its own, taking WM_PAINT from its queue so
// that the input hooks hear of the area; waiting for idle includes that paint.
TEST(WinHook, TheDesktopPaintsWhatIsUncoveredFromItsOwnQueue) {
  Main m;
  const LONG background = WinQuerySysColor(HWND_DESKTOP, SYSCLR_BACKGROUND, 0);
  auto red = [](HWND hwnd, ULONG msg, MPARAM, MPARAM, bool *h) -> MRESULT {
    if (msg != WM_PAINT) return nullptr;
    *h = true;
    RECTL r;
    HPS hps = WinBeginPaint(hwnd, 0, &r);
    WinFillRect(hps, &r, CLR_RED);
    WinEndPaint(hps);
    return nullptr;
  };
  const RECTL area = {100, 100, 160, 140};
  struct Case {
    const char *name;
    std::function<void(HWND)> uncover;  // gets a red window on area, or 0 with red drawn on the desktop
    bool window;
  };
  const Case cases[] = {
      {"destroyed", [](HWND w) { WinDestroyWindow(w); }, true},
      {"hidden", [](HWND w) { WinShowWindow(w, FALSE); }, true},
      {"moved", [](HWND w) { WinSetWindowPos(w, 0, 200, 10, 0, 0, SWP_MOVE); }, true},
      {"invalidated", [&](HWND) { WinInvalidateRect(HWND_DESKTOP, &area, FALSE); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HWND w = 0;
    if (c.window) {
      w = Make(HWND_DESKTOP, area.xLeft, area.yBottom, area.xRight - area.xLeft, area.yTop - area.yBottom);
      Recorder::Get().SetHandler(w, red);
      PumpAll(m.hab);
    } else {
      HPS hps = WinGetPS(HWND_DESKTOP);
      RECTL r = area;
      WinFillRect(hps, &r, CLR_RED);
      WinReleasePS(hps);
    }
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    ASSERT_EQ(Os2GfxQueryPel(130, 120), 0xff0000);
    {
      std::lock_guard<std::mutex> l(g_seenMu);
      g_desktopSeen.clear();
    }
    ASSERT_TRUE(WinSetHook(0, 0, HK_INPUT, (PFN)(void *)DesktopHook, 0));
    c.uncover(w);
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    WinReleaseHook(0, 0, HK_INPUT, (PFN)(void *)DesktopHook, 0);
    EXPECT_EQ(Os2GfxQueryPel(130, 120), background);
    EXPECT_EQ(Os2GfxQueryPel(area.xLeft, area.yBottom), background);
    EXPECT_EQ(Os2GfxQueryPel(area.xRight - 1, area.yTop - 1), background);
    std::lock_guard<std::mutex> l(g_seenMu);
    bool covered = false;
    for (const DesktopSeen &d : g_desktopSeen) {
      if (d.msg != WM_PAINT) continue;
      EXPECT_NE(d.thread, std::this_thread::get_id());
      EXPECT_TRUE(d.hadUpdate);
      covered |= d.update.xLeft <= area.xLeft && d.update.yBottom <= area.yBottom &&
                 d.update.xRight >= area.xRight && d.update.yTop >= area.yTop;
    }
    EXPECT_TRUE(covered) << g_desktopSeen.size() << " desktop messages seen";
    if (w) WinDestroyWindow(w);
  }
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
}

// A message posted to the desktop goes to the desktop's queue, where the input hooks see it, as the hook
// library's deferred reports need.
TEST(WinHook, MessagesPostedToTheDesktopReachItsQueue) {
  Main m;
  {
    std::lock_guard<std::mutex> l(g_seenMu);
    g_desktopSeen.clear();
  }
  ASSERT_TRUE(WinSetHook(0, 0, HK_INPUT, (PFN)(void *)DesktopHook, 0));
  ASSERT_TRUE(WinPostMsg(HWND_DESKTOP, WM_USER + 60, 0, 0));
  ASSERT_TRUE(WinPostMsg(WinQueryDesktopWindow(m.hab, 0), WM_QUIT, 0, 0));  // does not end the desktop
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_TRUE(WinPostMsg(HWND_DESKTOP, WM_USER + 61, 0, 0));
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  WinReleaseHook(0, 0, HK_INPUT, (PFN)(void *)DesktopHook, 0);
  std::lock_guard<std::mutex> l(g_seenMu);
  std::vector<ULONG> msgs;
  for (const DesktopSeen &d : g_desktopSeen) {
    if (d.msg == WM_PAINT) continue;
    msgs.push_back(d.msg);
    EXPECT_NE(d.thread, std::this_thread::get_id());
  }
  EXPECT_EQ(msgs, (std::vector<ULONG>{WM_USER + 60, WM_QUIT, WM_USER + 61}));
  EXPECT_FALSE(WinPostMsg(HWND_OBJECT, WM_USER + 62, 0, 0));  // the object window has no queue
}

TEST(WinHook, SendMessageHookSeesPositionEnableAndParamsBeforeTheProcedure) {
  Main m;
  HWND w = Make(HWND_DESKTOP, 0, 0, 40, 40);
  ASSERT_TRUE(WinSetHook(m.hab, 0, HK_SENDMSG, (PFN)(void *)SendHook, 0));
  WinSetWindowPos(w, 0, 5, 5, 0, 0, SWP_MOVE);
  WinEnableWindow(w, FALSE);
  WinSendMsg(w, WM_MENUEND, (MPARAM)1, (MPARAM)(uintptr_t)w);
  WinSetWindowText(w, "x");
  for (ULONG msg : {(ULONG)WM_REALIZEPALETTE, (ULONG)BM_SETCHECK, (ULONG)EM_SETSEL, (ULONG)WM_PAINT})
    WinSendMsg(w, msg, 0, 0);
  // From another thread: the hook runs on the window's thread, before its procedure, all the same.
  std::atomic<bool> sent{false};
  std::thread other([&] {
    WinSendMsg(w, BM_SETCHECK, (MPARAM)1, 0);
    sent = true;
  });
  EXPECT_TRUE(PumpUntil(m.hab, [&] { return sent.load(); }));
  other.join();
  WinReleaseHook(m.hab, 0, HK_SENDMSG, (PFN)(void *)SendHook, 0);
  for (ULONG msg : {(ULONG)WM_WINDOWPOSCHANGED, (ULONG)WM_ENABLE, (ULONG)WM_SETWINDOWPARAMS,
                    (ULONG)WM_REALIZEPALETTE, (ULONG)BM_SETCHECK, (ULONG)EM_SETSEL, (ULONG)WM_PAINT}) {
    SCOPED_TRACE(msg);
    auto seen = SeenOf(g_sendSeen, w, msg);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].procSawBefore, 0u);  // the hook first, then the procedure
  }
  auto across = SeenOf(g_sendSeen, w, BM_SETCHECK);
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[1].procSawBefore, 1u);
  EXPECT_EQ(across[1].thread, std::this_thread::get_id());
  auto me = SeenOf(g_sendSeen, w, WM_MENUEND);
  ASSERT_EQ(me.size(), 1u);
  EXPECT_EQ(LONGFROMMP(me[0].mp1), 1u);
  EXPECT_EQ(HWNDFROMMP(me[0].mp2), w);
  // Releasing twice fails: the hook is gone.
  EXPECT_FALSE(WinReleaseHook(m.hab, 0, HK_SENDMSG, (PFN)(void *)SendHook, 0));
  WinDestroyWindow(w);
}

// A hook procedure may still run, or return after releasing itself, when its module is freed: the module
// stays loaded until the call is over, and hooks still set from it are dropped.
TEST(WinHook, FreeingAModuleWaitsForItsRunningHookAndDropsItsHooks) {
  Main m;
  HMODULE mod = 0;
  char failed[260];
  ASSERT_EQ(DosLoadModule(failed, sizeof(failed), "WHOOKMOD", &mod), (APIRET)NO_ERROR);
  PFN probe = nullptr, hook = nullptr;
  ASSERT_EQ(DosQueryProcAddr(mod, 0, "WHookModProbe", &probe), (APIRET)NO_ERROR);
  ASSERT_EQ(DosQueryProcAddr(mod, 0, "WHookModSlowSendHook", &hook), (APIRET)NO_ERROR);
  std::atomic<int> state{0};
  reinterpret_cast<void (*)(std::atomic<int> *)>(reinterpret_cast<void (*)()>(probe))(&state);
  ASSERT_TRUE(WinSetHook(m.hab, 0, HK_SENDMSG, hook, mod));
  std::thread other([] {
    Main o;
    HWND w = Make(HWND_DESKTOP, 0, 0, 10, 10);
    WinSendMsg(w, WM_USER + 70, 0, 0);  // the hook runs here, on the window's thread
    WinDestroyWindow(w);
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (state.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(state.load(), 1);
  EXPECT_EQ(DosFreeModule(mod), (APIRET)NO_ERROR);
  EXPECT_EQ(state.load(), 2);  // freed only after the hook returned
  other.join();
  EXPECT_FALSE(WinReleaseHook(m.hab, 0, HK_SENDMSG, hook, mod));
}

TEST(WinHook, QueueHookSeesOnlyItsOwnQueueAndBadHooksAreRefused) {
  Main m;
  UiThread ui;
  HWND mine = Make(HWND_OBJECT, 0, 0, 0, 0, 1, 0);
  HWND theirs = ui.Run([] { return Make(HWND_OBJECT, 0, 0, 0, 0, 2, 0); });
  ASSERT_TRUE(ui.Run([] { return WinSetHook(0, HMQ_CURRENT, HK_INPUT, (PFN)(void *)InputHook, 0); }));
  WinPostMsg(mine, WM_USER + 70, 0, 0);
  WinPostMsg(theirs, WM_USER + 70, 0, 0);
  PumpAll(m.hab);
  ASSERT_TRUE(Recorder::Get().Wait(theirs, WM_USER + 70));
  EXPECT_TRUE(SeenOf(g_inputSeen, mine, WM_USER + 70).empty());
  EXPECT_EQ(SeenOf(g_inputSeen, theirs, WM_USER + 70).size(), 1u);
  EXPECT_TRUE(ui.Run([] { return WinReleaseHook(0, HMQ_CURRENT, HK_INPUT, (PFN)(void *)InputHook, 0); }));
  EXPECT_FALSE(WinSetHook(m.hab, 0, 99, (PFN)(void *)InputHook, 0));
  EXPECT_FALSE(WinSetHook(m.hab, 0, HK_INPUT, nullptr, 0));
  EXPECT_FALSE(WinSetHook(m.hab, 0x51ff0123u, HK_INPUT, (PFN)(void *)InputHook, 0));
  EXPECT_FALSE(WinSetHook(m.hab, 0, HK_INPUT, (PFN)(void *)InputHook, 0x7777));  // unknown module
  ui.Run([&] { return WinDestroyWindow(theirs); });
  WinDestroyWindow(mine);
}

// One played-back button press reaches the window under the pointer exactly once, as hardware input.
TEST(WinHook, PlaybackOfAButtonReachesTheWindowUnderThePointerOnce) {
  Main m;
  UiThread ui;
  HWND w = ui.Run([] { return Make(HWND_DESKTOP, 100, 100, 50, 50); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_TRUE(WinSetPointerPos(HWND_DESKTOP, 120, 130));
  g_supplied = g_skips = 0;
  ASSERT_TRUE(Play(m.hab, WM_BUTTON1DOWN, MPFROM2SHORT(120, 130), 0));
  ASSERT_TRUE(Play(m.hab, WM_BUTTON1UP, MPFROM2SHORT(120, 130), 0));
  EXPECT_EQ(g_supplied.load(), 2);
  EXPECT_EQ(g_skips.load(), 2);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_BUTTON1CLICK));
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  auto down = Recorder::Get().Of(w, WM_BUTTON1DOWN);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(SHORT1FROMMP(down[0].mp1), 20);
  EXPECT_EQ(SHORT2FROMMP(down[0].mp1), 30);
  EXPECT_EQ(Recorder::Get().Of(w, WM_BUTTON1UP).size(), 1u);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), w);  // the press activated it
  // With nobody to take it, a playback times out and the caller releases the hook.
  EXPECT_FALSE(WinReleaseHook(m.hab, 0, HK_MSGINPUT, (PFN)(void *)PlaybackProc, 0));
  ui.Run([&] { return WinDestroyWindow(w); });
}

TEST(WinHook, PlayedBackKeysReachTheFocusAndShowInTheKeyboardState) {
  Main m;
  UiThread ui;
  HWND w = ui.Run([] {
    HWND h = Make(HWND_DESKTOP, 0, 0, 50, 50);
    WinSetFocus(HWND_DESKTOP, h);
    return h;
  });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), w);
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000, 0);
  // Ctrl down, 'c', Ctrl up, in the PM program's form of the played message.
  ASSERT_TRUE(Play(m.hab, WM_VIOCHAR, KeyMp1(KC_VIRTUALKEY | KC_SCANCODE, 0x1d), MPFROM2SHORT(0, VK_CTRL)));
  EXPECT_NE(WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000, 0);
  BYTE table[256];
  ASSERT_TRUE(WinSetKeyboardStateTable(HWND_DESKTOP, table, FALSE));
  EXPECT_NE(table[VK_CTRL] & 0x80, 0);
  ASSERT_TRUE(Play(m.hab, WM_VIOCHAR, KeyMp1(KC_SCANCODE | KC_CTRL, 0x2e), (MPARAM)0x63));
  ASSERT_TRUE(
      Play(m.hab, WM_VIOCHAR, KeyMp1(KC_VIRTUALKEY | KC_SCANCODE | KC_KEYUP, 0x1d), MPFROM2SHORT(0, VK_CTRL)));
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_CTRL) & 0x8000, 0);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_CHAR, 3));
  auto chars = Recorder::Get().Of(w, WM_CHAR);
  EXPECT_EQ(SHORT2FROMMP(chars[0].mp2), VK_CTRL);
  EXPECT_EQ(SHORT1FROMMP(chars[1].mp2), 0x63);
  EXPECT_EQ(CHAR4FROMMP(chars[1].mp1), 0x2e);
  EXPECT_EQ(g_playType.load(), PT_PM);
  // The state table can be written back.
  ASSERT_TRUE(WinSetKeyboardStateTable(HWND_DESKTOP, table, FALSE));
  table[VK_SHIFT] = 0x80;
  ASSERT_TRUE(WinSetKeyboardStateTable(HWND_DESKTOP, table, TRUE));
  EXPECT_NE(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000, 0);
  table[VK_SHIFT] = 0;
  WinSetKeyboardStateTable(HWND_DESKTOP, table, TRUE);
  ui.Run([&] { return WinDestroyWindow(w); });
}

namespace {
std::atomic<HWND> g_textWindow{0};
std::atomic<bool> g_textQuit{false};
int TextSession(int, char **) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  RegisterRec(hab);
  HWND w = Make(HWND_DESKTOP, 0, 0, 60, 60);
  WinSetFocus(HWND_DESKTOP, w);
  g_textWindow = w;
  QMSG q;
  while (!g_textQuit) {
    if (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
      WinDispatchMsg(hab, &q);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  WinDestroyWindow(w);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 5;
}
}  // namespace

// Hook procedures see, through the information segment, the process they run for; a text session gets
// played keys in its own message form.
TEST(WinHook, HooksSeeTheEmulatedProcessTheyRunFor) {
  Main m;
  PID pid = Os2EmuStartProcess("TEXTSESS", PROG_WINDOWABLEVIO, TextSession, 0, nullptr);
  ASSERT_NE(pid, 0u);
  for (int i = 0; i < 300 && !g_textWindow; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  HWND w = g_textWindow;
  ASSERT_TRUE(w);
  PID owner = 0;
  ASSERT_TRUE(WinQueryWindowProcess(w, &owner, nullptr));
  EXPECT_EQ(owner, pid);
  ASSERT_TRUE(WinSetHook(m.hab, 0, HK_INPUT, (PFN)(void *)InputHook, 0));
  WinPostMsg(w, WM_USER + 80, 0, 0);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_USER + 80));
  WinReleaseHook(m.hab, 0, HK_INPUT, (PFN)(void *)InputHook, 0);
  auto s = SeenOf(g_inputSeen, w, WM_USER + 80);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].processType, PT_WINDOWABLEVIO);
  ASSERT_TRUE(Play(m.hab, WM_VIOCHAR, KeyMp1(KC_SCANCODE, 0x2e), (MPARAM)0x2e03));
  EXPECT_EQ(g_playType.load(), PT_WINDOWABLEVIO);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_VIOCHAR));
  EXPECT_TRUE(Recorder::Get().Of(w, WM_CHAR).empty());
  g_textQuit = true;
  LONG rc = 0;
  ASSERT_TRUE(Os2EmuWaitProcess(pid, 3000, &rc));
  EXPECT_EQ(rc, 5);
  EXPECT_FALSE(WinIsWindow(0, w));
}

// ---- hardware input ------------------------------------------------------------------------------------
TEST(WinInput, ButtonsGiveClickAndDoubleClickAndRespectSwapAndCapture) {
  UiThread ui;
  HWND a = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 100, 100, 1); });
  HWND b = ui.Run([] { return Make(HWND_DESKTOP, 200, 0, 100, 100, 2); });
  Os2EmuPointerMove(10, 10);
  for (int i = 0; i < 2; i++) {
    Os2EmuButton(1, TRUE);
    Os2EmuButton(1, FALSE);
  }
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  std::vector<ULONG> seq;
  for (const Msg &m : Recorder::Get().Of(a, WM_BUTTON1DOWN)) seq.push_back(m.msg);
  EXPECT_EQ(Recorder::Get().Of(a, WM_BUTTON1DOWN).size(), 1u);
  EXPECT_EQ(Recorder::Get().Of(a, WM_BUTTON1DBLCLK).size(), 1u);
  EXPECT_EQ(Recorder::Get().Of(a, WM_BUTTON1UP).size(), 2u);
  EXPECT_EQ(Recorder::Get().Of(a, WM_BUTTON1CLICK).size(), 1u);
  // Swapped buttons: the physical first button is PM's button 2.
  WinSetSysValue(HWND_DESKTOP, SV_SWAPBUTTON, TRUE);
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  WinSetSysValue(HWND_DESKTOP, SV_SWAPBUTTON, FALSE);
  EXPECT_EQ(Recorder::Get().Of(a, WM_BUTTON2DOWN).size(), 1u);
  EXPECT_EQ(Recorder::Get().Of(a, WM_BUTTON2CLICK).size(), 1u);
  // Capture: b gets the pointer input although the pointer is over a.
  ASSERT_TRUE(ui.Run([&] { return WinSetCapture(HWND_DESKTOP, b); }));
  Os2EmuPointerMove(20, 20);
  Os2EmuButton(3, TRUE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  auto cap = Recorder::Get().Of(b, WM_BUTTON3DOWN);
  ASSERT_EQ(cap.size(), 1u);
  EXPECT_EQ((SHORT)SHORT1FROMMP(cap[0].mp1), -180);  // window coordinates of b
  ui.Run([&] { return WinSetCapture(HWND_DESKTOP, 0); });
  Os2EmuButton(3, FALSE);
  POINTL p;
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 20);
  Os2EmuPointerMove(100000, -5);  // clamped to the screen
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
  EXPECT_EQ(p.x, 319);
  EXPECT_EQ(p.y, 0);
  ui.Run([&] { return WinDestroyWindow(a) && WinDestroyWindow(b); });
}

TEST(WinInput, KeysGoToTheFocusWindowWithModifierFlags) {
  UiThread ui;
  HWND w = ui.Run([] {
    HWND h = Make(HWND_DESKTOP, 0, 0, 10, 10);
    WinSetFocus(HWND_DESKTOP, h);
    return h;
  });
  Os2EmuKey(0x2a, VK_SHIFT, 0, FALSE);
  Os2EmuKey(0x1e, 0, 'A', FALSE);
  Os2EmuKey(0x1e, 0, 'A', TRUE);
  Os2EmuKey(0x2a, VK_SHIFT, 0, TRUE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  auto c = Recorder::Get().Of(w, WM_CHAR);
  ASSERT_EQ(c.size(), 4u);
  USHORT f = SHORT1FROMMP(c[1].mp1);
  EXPECT_TRUE(f & KC_SHIFT);
  EXPECT_TRUE(f & KC_CHAR);
  EXPECT_FALSE(f & KC_KEYUP);
  EXPECT_TRUE(SHORT1FROMMP(c[2].mp1) & KC_KEYUP);
  EXPECT_EQ(SHORT1FROMMP(c[1].mp2), 'A');
  EXPECT_EQ(CHAR4FROMMP(c[1].mp1), 0x1e);
  EXPECT_EQ(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000, 0);
  // A key pressed again before it was released is a repeat.
  Os2EmuKey(0x48, VK_UP, 0, FALSE);
  Os2EmuKey(0x48, VK_UP, 0, FALSE);
  Os2EmuKey(0x48, VK_UP, 0, TRUE);
  Os2EmuKey(0x48, VK_UP, 0, FALSE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  c = Recorder::Get().Of(w, WM_CHAR);
  ASSERT_EQ(c.size(), 8u);
  EXPECT_FALSE(SHORT1FROMMP(c[4].mp1) & KC_PREVDOWN);
  EXPECT_TRUE(SHORT1FROMMP(c[5].mp1) & KC_PREVDOWN);
  EXPECT_FALSE(SHORT1FROMMP(c[7].mp1) & KC_PREVDOWN);  // pressed afresh after the release
  Os2EmuKey(0x48, VK_UP, 0, TRUE);
  ui.Run([&] { return WinDestroyWindow(w); });
}

TEST(WinInput, ClicksIntoADisabledWindowOrItsChildrenAreDropped) {
  UiThread ui;
  HWND frame = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 100, 100, 1); });
  HWND client = ui.Run([&] { return Make(frame, 10, 10, 50, 50, 2); });
  ui.Run([&] { return WinEnableWindow(frame, FALSE); });
  Os2EmuPointerMove(20, 20);
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_TRUE(Recorder::Get().Of(client, WM_BUTTON1DOWN).empty());
  EXPECT_TRUE(Recorder::Get().Of(frame, WM_BUTTON1DOWN).empty());
  EXPECT_NE(WinQueryActiveWindow(HWND_DESKTOP), frame);
  ui.Run([&] { return WinEnableWindow(frame, TRUE); });
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_EQ(Recorder::Get().Of(client, WM_BUTTON1DOWN).size(), 1u);
  EXPECT_EQ(WinQueryActiveWindow(HWND_DESKTOP), frame);
  ui.Run([&] { return WinDestroyWindow(frame); });
}

// ---- input waits for the program that takes it ---------------------------------------------------------
namespace {

// A frame with a title bar on the UI thread, at (20, 20) size 200 x 120; the centre of its title bar.
HWND MakeFrame(UiThread &ui, POINTL *grab) {
  HWND frame = ui.Run([] {
    ULONG fl = FCF_TITLEBAR | FCF_SYSMENU;
    HWND client = 0;
    HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fl, "Rec", "Drag", 0, 0, 0, &client);
    WinSetWindowPos(f, HWND_TOP, 20, 20, 200, 120, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    return f;
  });
  HWND title = WinWindowFromID(frame, FID_TITLEBAR);
  RECTL r;
  WinQueryWindowRect(title, &r);
  WinMapWindowPoints(title, HWND_DESKTOP, (PPOINTL)&r, 2);
  *grab = POINTL{(r.xLeft + r.xRight) / 2, (r.yBottom + r.yTop) / 2};
  return frame;
}

struct DragCase {
  LONG dx, dy;
  int steps;
};
const DragCase kDrags[] = {{40, -20, 5}, {-15, 30, 3}, {60, 10, 12}, {7, -3, 1}};

}  // namespace

// Pointer input fed as fast as it comes: the press is handled (capture set) before the moves are routed,
// so the drag ends exactly at the last position and releases the capture.
TEST(WinInput, FastHardwareDragEndsAtTheLastPosition) {
  UiThread ui;
  for (const DragCase &c : kDrags)
    for (int round = 0; round < 3; round++) {
      POINTL g;
      HWND frame = MakeFrame(ui, &g);
      ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
      Os2EmuPointerMove(g.x, g.y);
      Os2EmuButton(1, TRUE);
      for (int k = 1; k <= c.steps; k++) Os2EmuPointerMove(g.x + c.dx * k / c.steps, g.y + c.dy * k / c.steps);
      Os2EmuButton(1, FALSE);
      ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
      SWP s;
      ASSERT_TRUE(WinQueryWindowPos(frame, &s));
      EXPECT_EQ(s.x, 20 + c.dx) << c.dx << "," << c.dy << " round " << round;
      EXPECT_EQ(s.y, 20 + c.dy) << c.dx << "," << c.dy << " round " << round;
      EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), NULLHANDLE);
      ui.Run([&] { return WinDestroyWindow(frame); });
    }
}

// A press its program takes only after the input went on without it (the program was busy for longer
// than input waits): the drag starts where the button went down, and the release, which went to the
// window under the pointer before the frame held the capture, still ends it there.
TEST(WinInput, ADragWhosePressIsTakenLateEndsWhereTheButtonWasReleased) {
  UiThread ui;
  const DragCase c{40, -20, 5};
  POINTL g;
  HWND frame = MakeFrame(ui, &g);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  std::atomic<bool> busy{false};
  std::thread hog([&] {
    ui.Run([&] {
      busy = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      return 0;
    });
  });
  while (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Os2EmuPointerMove(g.x, g.y);
  Os2EmuButton(1, TRUE);
  for (int k = 1; k <= c.steps; k++) Os2EmuPointerMove(g.x + c.dx * k / c.steps, g.y + c.dy * k / c.steps);
  Os2EmuButton(1, FALSE);
  hog.join();
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  SWP s;
  ASSERT_TRUE(WinQueryWindowPos(frame, &s));
  EXPECT_EQ(s.x, 20 + c.dx);
  EXPECT_EQ(s.y, 20 + c.dy);
  EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), NULLHANDLE) << "the drag goes on after the release";
  ui.Run([&] { return WinDestroyWindow(frame); });
}

// The same drag played back the way the hook library does it: the pointer set directly, the buttons
// through the message-input hook, each call returning as soon as the message was taken.
TEST(WinInput, FastPlayedBackDragEndsAtTheLastPosition) {
  Main m;
  UiThread ui;
  for (const DragCase &c : kDrags) {
    POINTL g;
    HWND frame = MakeFrame(ui, &g);
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    ASSERT_TRUE(WinSetPointerPos(HWND_DESKTOP, g.x, g.y));
    ASSERT_TRUE(Play(m.hab, WM_BUTTON1DOWN, MPFROM2SHORT(g.x, g.y), 0));
    for (int k = 1; k <= c.steps; k++)
      ASSERT_TRUE(WinSetPointerPos(HWND_DESKTOP, g.x + c.dx * k / c.steps, g.y + c.dy * k / c.steps));
    ASSERT_TRUE(Play(m.hab, WM_BUTTON1UP, MPFROM2SHORT(g.x + c.dx, g.y + c.dy), 0));
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    SWP s;
    ASSERT_TRUE(WinQueryWindowPos(frame, &s));
    EXPECT_EQ(s.x, 20 + c.dx) << c.dx << "," << c.dy;
    EXPECT_EQ(s.y, 20 + c.dy) << c.dx << "," << c.dy;
    POINTL p;
    ASSERT_TRUE(WinQueryPointerPos(HWND_DESKTOP, &p));
    EXPECT_EQ(p.x, g.x + c.dx);
    EXPECT_EQ(WinQueryCapture(HWND_DESKTOP), NULLHANDLE);
    ui.Run([&] { return WinDestroyWindow(frame); });
  }
}

// A program that moves the pointer while it handles a press (everyone else's input waiting for it) sees
// the new position at once.
TEST(WinInput, APressHandlerThatMovesThePointerSeesItMoved) {
  UiThread ui;
  HWND w = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 100, 100, 1); });
  std::atomic<LONG> seenX{-1};
  Recorder::Get().SetHandler(w, [&](HWND, ULONG msg, MPARAM, MPARAM, bool *) -> MRESULT {
    if (msg == WM_BUTTON1DOWN) {
      WinSetPointerPos(HWND_DESKTOP, 77, 66);
      POINTL p;
      WinQueryPointerPos(HWND_DESKTOP, &p);
      seenX = p.x;
    }
    return 0;
  });
  Os2EmuPointerMove(10, 10);
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_BUTTON1UP));
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_EQ(seenX.load(), 77);
  auto up = Recorder::Get().Of(w, WM_BUTTON1UP);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ((SHORT)SHORT1FROMMP(up[0].mp1), 77);  // the release happened where the program put the pointer
  Recorder::Get().SetHandler(w, nullptr);
  ui.Run([&] { return WinDestroyWindow(w); });
}

// A key whose handler moves the focus: the keys typed behind it, fed without a pause, reach the new
// focus window.
TEST(WinInput, KeysAfterAFocusChangeReachTheNewFocus) {
  UiThread ui;
  HWND a = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 40, 40, 1); });
  HWND b = ui.Run([] { return Make(HWND_DESKTOP, 50, 0, 40, 40, 2); });
  Recorder::Get().SetHandler(a, [b](HWND, ULONG msg, MPARAM mp1, MPARAM, bool *handled) -> MRESULT {
    if (msg == WM_CHAR && !(SHORT1FROMMP(mp1) & KC_KEYUP)) {
      WinSetFocus(HWND_DESKTOP, b);
      *handled = true;
    }
    return (MRESULT)TRUE;
  });
  ui.Run([&] { return WinSetFocus(HWND_DESKTOP, a); });
  Os2EmuKey(0x0f, VK_TAB, 0, FALSE);
  for (char ch : std::string("xyz")) Os2EmuKey(0, 0, (USHORT)ch, FALSE);
  ASSERT_TRUE(Recorder::Get().Wait(b, WM_CHAR, 3));
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_EQ(Recorder::Get().Of(a, WM_CHAR).size(), 1u);
  auto got = Recorder::Get().Of(b, WM_CHAR);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(SHORT1FROMMP(got[0].mp2), 'x');
  EXPECT_EQ(SHORT1FROMMP(got[2].mp2), 'z');
  Recorder::Get().SetHandler(a, nullptr);
  ui.Run([&] { return WinDestroyWindow(a) && WinDestroyWindow(b); });
}

// A program that stops reading its queue holds the input that follows only for a while.
TEST(WinInput, AProgramThatStopsReadingDoesNotStopTheInput) {
  UiThread stuck, other;
  HWND a = stuck.Run([] { return Make(HWND_DESKTOP, 0, 0, 40, 40, 1); });
  HWND b = other.Run([] {
    HWND h = Make(HWND_DESKTOP, 100, 0, 40, 40, 2);
    WinSetFocus(HWND_DESKTOP, h);
    return h;
  });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_EQ(WinQueryFocus(HWND_DESKTOP), b);
  std::promise<void> go, entered;
  std::shared_future<void> release = go.get_future().share();
  std::thread blocker([&] {
    stuck.Run([&entered, release] {
      entered.set_value();
      release.wait();
      return 0;
    });
  });
  entered.get_future().wait();
  Os2EmuPointerMove(10, 10);
  Os2EmuButton(1, TRUE);
  Os2EmuKey(0, 0, 'q', FALSE);
  EXPECT_TRUE(Recorder::Get().Wait(b, WM_CHAR, 1, 5000));
  go.set_value();
  blocker.join();
  EXPECT_TRUE(Recorder::Get().Wait(a, WM_BUTTON1DOWN, 1, 5000));
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  stuck.Run([&] { return WinDestroyWindow(a); });
  other.Run([&] { return WinDestroyWindow(b); });
}

// ---- hit-testing, focus change, pointer over a changing layout -----------------------------------------
// Before a window gets pointer input it is asked where the pointer hit it; its answer decides who gets
// the input. Input to the capture window is not hit-tested.
TEST(WinInput, HitTestAnswerDecidesWhoGetsThePointerInput) {
  UiThread ui;
  HWND under = ui.Run([] { return Make(HWND_DESKTOP, 200, 150, 60, 60, 1); });
  HWND over =
      ui.Run([&] { return Make(under, 10, 10, 30, 30, 2); });  // a child stays above when under is activated
  std::atomic<LONG> answer{HT_NORMAL};
  Recorder::Get().SetHandler(over, [&](HWND, ULONG msg, MPARAM, MPARAM, bool *handled) -> MRESULT {
    if (msg != WM_HITTEST) return 0;
    *handled = true;
    return (MRESULT)(intptr_t)answer.load();
  });
  struct Case {
    LONG answer;
    bool overGets, underGets, beeps;
  } cases[] = {
      {HT_NORMAL, true, false, false},   {HT_TRANSPARENT, false, true, false},
      {HT_DISCARD, false, false, false}, {HT_ERROR, false, false, true},
      {5, true, false, false},  // a code of its own reaches the window in the message
  };
  LONG dblclk = WinQuerySysValue(HWND_DESKTOP, SV_DBLCLKTIME);
  WinSetSysValue(HWND_DESKTOP, SV_DBLCLKTIME, 0);  // every press a single one
  for (const Case &c : cases) {
    Recorder::Get().Clear();
    answer = c.answer;
    size_t beeps = pmkernel::BeepHistory().size();
    Os2EmuPointerMove(220, 170);
    Os2EmuButton(1, TRUE);
    Os2EmuButton(1, FALSE);
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    auto hit = Recorder::Get().Of(over, WM_HITTEST);
    ASSERT_FALSE(hit.empty()) << c.answer;
    EXPECT_EQ((SHORT)SHORT1FROMMP(hit[0].mp1), 10);  // where in the window, in its coordinates
    EXPECT_EQ((SHORT)SHORT2FROMMP(hit[0].mp1), 10);
    auto overDown = Recorder::Get().Of(over, WM_BUTTON1DOWN);
    auto underDown = Recorder::Get().Of(under, WM_BUTTON1DOWN);
    EXPECT_EQ(overDown.size(), c.overGets ? 1u : 0u) << c.answer;
    EXPECT_EQ(underDown.size(), c.underGets ? 1u : 0u) << c.answer;
    if (c.overGets && !overDown.empty()) {
      EXPECT_EQ((SHORT)SHORT1FROMMP(overDown[0].mp2), (SHORT)c.answer);
    }
    if (c.underGets && !underDown.empty()) {
      EXPECT_EQ((SHORT)SHORT1FROMMP(underDown[0].mp1), 20);  // its own coordinates
    }
    EXPECT_EQ(pmkernel::BeepHistory().size() > beeps, c.beeps) << c.answer;
  }
  answer = HT_DISCARD;
  Recorder::Get().Clear();
  ASSERT_TRUE(ui.Run([&] { return WinSetCapture(HWND_DESKTOP, over); }));
  Os2EmuButton(1, TRUE);
  Os2EmuButton(1, FALSE);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_TRUE(Recorder::Get().Of(over, WM_HITTEST).empty());
  EXPECT_EQ(Recorder::Get().Of(over, WM_BUTTON1DOWN).size(), 1u);
  ui.Run([&] { return WinSetCapture(HWND_DESKTOP, 0); });
  WinSetSysValue(HWND_DESKTOP, SV_DBLCLKTIME, dblclk);
  Recorder::Get().SetHandler(over, nullptr);
  ui.Run([&] { return WinDestroyWindow(under); });
}

// The window that loses the focus and the one that gets it hear WM_FOCUSCHANGE before WM_SETFOCUS;
// WinFocusChange's flags leave out what they name.
TEST(WinInput, FocusChangeIsAnnouncedToBothWindows) {
  UiThread ui;
  HWND top = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 100, 100, 1); });
  HWND a = ui.Run([&] { return Make(top, 0, 0, 10, 10, 2); });
  HWND b = ui.Run([&] { return Make(top, 20, 0, 10, 10, 3); });
  ui.Run([&] { return WinSetFocus(HWND_DESKTOP, a); });
  Recorder::Get().Clear();
  ui.Run([&] { return WinSetFocus(HWND_DESKTOP, b); });
  const std::vector<ULONG> both = {WM_FOCUSCHANGE, WM_SETFOCUS};
  EXPECT_EQ(Recorder::Get().Sequence(a, both), both);
  EXPECT_EQ(Recorder::Get().Sequence(b, both), both);
  auto lost = Recorder::Get().Of(a, WM_FOCUSCHANGE), got = Recorder::Get().Of(b, WM_FOCUSCHANGE);
  ASSERT_EQ(lost.size(), 1u);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ((HWND)(uintptr_t)lost[0].mp1, b);
  EXPECT_EQ(SHORT1FROMMP(lost[0].mp2), FALSE);
  EXPECT_EQ((HWND)(uintptr_t)got[0].mp1, a);
  EXPECT_EQ(SHORT1FROMMP(got[0].mp2), TRUE);
  Recorder::Get().Clear();
  ui.Run([&] { return WinFocusChange(HWND_DESKTOP, a, FC_NOSETFOCUS | FC_NOLOSEFOCUS); });
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), a);
  EXPECT_EQ(Recorder::Get().Sequence(b, both), std::vector<ULONG>{WM_FOCUSCHANGE});
  EXPECT_EQ(Recorder::Get().Sequence(a, both), std::vector<ULONG>{WM_FOCUSCHANGE});
  EXPECT_EQ(SHORT2FROMMP(Recorder::Get().Of(a, WM_FOCUSCHANGE)[0].mp2), FC_NOSETFOCUS | FC_NOLOSEFOCUS);
  ui.Run([&] { return WinDestroyWindow(top); });
}

// A window that appears under the still pointer, moves under it or goes away from above another hears of
// the pointer by WM_MOUSEMOVE, with the pointer in its own coordinates; changes elsewhere send nothing.
TEST(WinInput, LayoutChangesUnderAStillPointerSendMouseMoves) {
  UiThread ui;
  Os2EmuPointerMove(150, 120);
  HWND below = ui.Run([] { return Make(HWND_DESKTOP, 100, 100, 100, 100, 1); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  auto moves = [](HWND w) { return Recorder::Get().Of(w, WM_MOUSEMOVE); };
  auto at = [](const Msg &m) { return std::make_pair((SHORT)SHORT1FROMMP(m.mp1), (SHORT)SHORT2FROMMP(m.mp1)); };
  ASSERT_EQ(moves(below).size(), 1u);
  EXPECT_EQ(at(moves(below)[0]), std::make_pair((SHORT)50, (SHORT)20));
  HWND above = ui.Run([] { return Make(HWND_DESKTOP, 140, 110, 40, 40, 2); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_EQ(moves(above).size(), 1u);
  EXPECT_EQ(at(moves(above)[0]), std::make_pair((SHORT)10, (SHORT)10));
  ui.Run([&] { return WinSetWindowPos(above, 0, 135, 105, 0, 0, SWP_MOVE); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_EQ(moves(above).size(), 2u);
  EXPECT_EQ(at(moves(above)[1]), std::make_pair((SHORT)15, (SHORT)15));
  HWND away = ui.Run([] { return Make(HWND_DESKTOP, 0, 0, 20, 20, 3); });
  ui.Run([&] { return WinSetWindowPos(away, 0, 5, 5, 0, 0, SWP_MOVE); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_TRUE(moves(away).empty());
  EXPECT_EQ(moves(above).size(), 2u);
  EXPECT_EQ(moves(below).size(), 1u);
  ui.Run([&] { return WinShowWindow(above, FALSE); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  ASSERT_EQ(moves(below).size(), 2u);
  EXPECT_EQ(at(moves(below)[1]), std::make_pair((SHORT)50, (SHORT)20));
  ui.Run([&] { return WinDestroyWindow(above) && WinDestroyWindow(below) && WinDestroyWindow(away); });
}
