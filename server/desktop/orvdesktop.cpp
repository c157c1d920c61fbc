// orvDesktop: the desktop thread, screen capture through a memory bitmap, change detection by hook
// reports, polling and window moves, the pointer drawn into the picture, and the clipboard.
#include "orvdesktop.h"

#include <assert.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "orvhooks.h"
#include "orvkeyboard.h"
#include "orvlog.h"

namespace {

const char kHookClass[] = "ORVEX.desktop.sink";
// The one-shot timer of the second look at the pointer's shape after a move.
const ULONG kShapeTimer = 2;
// Ages (ms) at which a reported area is compared again after the pass that follows its report, and how
// long reports are gathered into one group. The poll timer makes passes at least once a second while a
// client waits.
const ULONG kLateChecks[] = {500, 2000, 5000};
const ULONG kLateGroupMillis = 250;

// Shift and maximum of a colour mask.
void MaskToField(uint32_t mask, uint16_t &max, uint8_t &shift) {
  shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    shift++;
  }
  max = (uint16_t)mask;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// The desktop thread.

orvDesktopThread::orvDesktopThread()
    : omni_thread(nullptr, PRIORITY_NORMAL),
      m_server(nullptr),
      m_desktop(nullptr),
      m_cond(nullptr),
      m_result(FALSE),
      m_resultSet(FALSE) {}

orvDesktopThread::~orvDesktopThread() { delete m_cond; }

BOOL orvDesktopThread::Init(orvDesktop *desktop, orvDesktopHost *server) {
  m_desktop = desktop;
  m_server = server;
  m_resultSet = FALSE;
  m_cond = new omni_condition(&m_mutex);
  start_undetached();
  omni_mutex_lock l(m_mutex);
  while (!m_resultSet) m_cond->wait();
  return m_result;
}

void orvDesktopThread::ReportStartResult(BOOL ok) {
  omni_mutex_lock l(m_mutex);
  m_result = ok;
  m_resultSet = TRUE;
  m_cond->signal();
}

void orvDesktopThread::run(void *) {}

void *orvDesktopThread::run_undetached(void *) {
  m_desktop->RunThread(this);
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------
// Construction and the operations other threads call.

orvDesktop::orvDesktop()
    : m_clipboardSeen(FALSE),
      m_hab(0),
      m_hmq(0),
      m_server(nullptr),
      m_thread(nullptr),
      m_hwndHook(0),
      m_timer(0),
      m_clipboardActive(FALSE),
      m_hdcMem(0),
      m_hpsMem(0),
      m_hbmMem(0),
      m_bminfo(),
      m_scrinfo(),
      m_bytesPerRow(0),
      m_hptrCurrent(0),
      m_hptrDefault(0),
      m_displayChanged(FALSE),
      m_updateRequested(FALSE),
      m_checkAsked(FALSE),
      m_quitRequested(FALSE),
      m_pollCycle(0),
      m_activeWindow(0),
      m_drawRectMsg(0),
      m_mouseMsg(0),
      m_pointerShapeChanged(FALSE),
      m_scanLine(nullptr),
      m_scanLineSize(0),
      m_shapeHandle(0),
      m_shapeRead(FALSE) {}

orvDesktop::~orvDesktop() {
  Stop();
  delete[] m_scanLine;
}

void orvDesktop::Stop() {
  if (m_thread) {
    orvlog.Print(9, "orvdesktop : killing screen server\n");
    // The flag as well as the message: while a screen-mode change restarts capture, the hook window and
    // the queue are made anew and a message posted to the old ones is lost. The poll timer wakes the
    // thread within a second, and it sees the flag.
    m_quitRequested = TRUE;
    if (const HWND hook = m_hwndHook.load()) WinPostMsg(hook, WM_QUIT, 0, 0);
    m_thread->join(nullptr);  // deletes the thread object
    m_thread = nullptr;
  }
  StopCapture();
}

BOOL orvDesktop::Init(orvDesktopHost *server) {
  orvlog.Print(9, "orvdesktop : initialising desktop handler\n");
  m_server = server;
  m_quitRequested = FALSE;
  m_hptrCurrent = m_hptrDefault = WinQuerySysPointer(HWND_DESKTOP, SPTR_ARROW, FALSE);
  orvDesktopThread *thread = new (std::nothrow) orvDesktopThread;
  if (!thread) {
    orvlog.Print(0, "orvdesktop : failed to start hook thread\n");
    return FALSE;
  }
  m_thread = thread;
  return thread->Init(this, server);
}

void orvDesktop::DescribeScreen(ServerInitRecord &info) {
  info.framebufferWidth = m_scrinfo.framebufferWidth;
  info.framebufferHeight = m_scrinfo.framebufferHeight;
  info.format = m_scrinfo.format;
}

unsigned orvDesktop::FrameBufferSize() {
  return (unsigned)(m_scrinfo.format.bitsPerPixel / 8) * m_scrinfo.framebufferWidth * m_scrinfo.framebufferHeight;
}

omni_mutex &orvDesktop::UpdateLock() { return m_updateLock; }

orvBuffer *orvDesktop::GetFrameBuffer() { return &m_buffer; }

rfb::Rect orvDesktop::PointerRect() { return m_pointerRect; }

void orvDesktop::QueueCheckRect(const rfb::Rect &rect) {
  // Clipped here too, so that every value fits the 16-bit message fields.
  const rfb::Rect r = rect.intersect(m_bmrect);
  const HWND hook = m_hwndHook.load();
  const ULONG msg = m_drawRectMsg.load();
  if (r.is_empty() || !hook || !msg) return;
  WinPostMsg(hook, msg, MPFROM2SHORT(r.left, r.top), MPFROM2SHORT(r.right, r.bottom));
}

void orvDesktop::WakeForUpdate() {
  const HWND hook = m_hwndHook.load();
  if (!m_updateRequested.exchange(TRUE) && hook) WinPostMsg(hook, WM_TIMER, 0, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Start and stop of capture (desktop thread).

BOOL orvDesktop::StartCapture() {
  m_hab = WinInitialize(0);
  if (!m_hab) return FALSE;
  m_hmq = WinCreateMsgQueue(m_hab, 0);
  if (!m_hmq) return FALSE;
  if (!CreateMemoryBitmap()) return FALSE;
  // Rows are turned between PM and RFB by the screen's height, which may have changed while no desktop ran.
  SetScreenHeight((SHORT)m_bmrect.height());

  const USHORT bits = m_bminfo.bmi.cBitCount;
  if (bits == 1 || bits == 4 || bits == 8) {
    orvlog.Print(9, "orvdesktop : DBG:bits/planes = %d/%d\n", bits, m_bminfo.bmi.cPlanes);
    m_bminfo.bmi.cPlanes = 1;
    m_bminfo.bmi.cBitCount = 8;
    m_bminfo.truecolour = FALSE;
  } else if (bits == 24) {
    m_bminfo.bmi.cBitCount = 32;
    m_bminfo.bmi.cPlanes = 1;
  }

  m_scrinfo = ServerInitRecord();
  m_scrinfo.framebufferWidth = (uint16_t)m_bmrect.width();
  m_scrinfo.framebufferHeight = (uint16_t)m_bmrect.height();
  m_scrinfo.format.bitsPerPixel = (uint8_t)m_bminfo.bmi.cBitCount;
  // Depth is the number of bits that carry colour: 24 for the 32-bit 8-8-8 format, 16 for 5-6-5, 8 for a
  // colour map (set with the shifts below).
  m_scrinfo.format.depth = (uint8_t)m_bminfo.bmi.cBitCount;
  m_scrinfo.format.bigEndian = 0;
  m_scrinfo.format.trueColour = m_bminfo.truecolour ? 1 : 0;
  m_bytesPerRow = (m_scrinfo.framebufferWidth * m_bminfo.bmi.cBitCount) >> 3;

  // One padded scan line, for rows whose byte count is not a multiple of 4.
  delete[] m_scanLine;
  m_scanLineSize = (unsigned)((m_bytesPerRow + 3) & ~3);
  m_scanLine = new (std::nothrow) uint8_t[m_scanLineSize];
  if (!m_scanLine) return FALSE;

  if (!SetPixShifts()) return FALSE;
  if (!LoadPalette()) return FALSE;
  if (!CreateHookWindow()) return FALSE;

  // The desktop's own references to the hook messages' atoms: the same values the hook state adds, and
  // valid also when the hook library could not be loaded.
  const HATOMTBL atoms = WinQuerySystemAtomTable();
  m_drawRectMsg = WinAddAtom(atoms, ORV_ATOM_DRAWRECT);
  m_mouseMsg = WinAddAtom(atoms, ORV_ATOM_MOUSE);

  InstallHooks(m_hmq, m_server ? m_server->UseTimer() : TRUE, m_server ? m_server->UseDeferred() : FALSE);
  m_timer = WinStartTimer(m_hab, m_hwndHook, 1, 1000);

  if (!m_buffer.AttachScreen(this)) return FALSE;
  m_qtrScreen = rfb::Rect(0, 0, m_bmrect.right, m_bmrect.bottom / 4);
  return TRUE;
}

void orvDesktop::StopCapture() {
  if (m_timer && m_hwndHook) WinStopTimer(m_hab, m_hwndHook, 1);
  m_timer = 0;
  if (m_hwndHook) {
    RemoveHooks();
    WinSetClipbrdViewer(m_hab, NULLHANDLE);
    WinDestroyWindow(m_hwndHook.exchange(0));
  }
  const HATOMTBL atoms = WinQuerySystemAtomTable();
  if (m_drawRectMsg) WinDeleteAtom(atoms, (ATOM)m_drawRectMsg.load());
  if (m_mouseMsg) WinDeleteAtom(atoms, (ATOM)m_mouseMsg);
  m_drawRectMsg = 0;
  m_mouseMsg = 0;
  if (m_hbmMem) {
    if (m_hpsMem) GpiSetBitmap(m_hpsMem, NULLHANDLE);
    if (!GpiDeleteBitmap(m_hbmMem)) orvlog.Print(0, "orvdesktop : failed to GpiDeleteBitmap\n");
    m_hbmMem = 0;
  }
  if (m_hpsMem) {
    if (!GpiDestroyPS(m_hpsMem)) orvlog.Print(0, "orvdesktop : failed to GpiDestroyPS\n");
    m_hpsMem = 0;
  }
  if (m_hdcMem) {
    if (DevCloseDC(m_hdcMem) == DEV_ERROR) orvlog.Print(0, "orvdesktop : failed to DevCloseDC\n");
    m_hdcMem = 0;
  }
  if (m_hmq) {
    WinDestroyMsgQueue(m_hmq);
    m_hmq = 0;
  }
  if (m_hab) {
    WinTerminate(m_hab);
    m_hab = 0;
  }
}

BOOL orvDesktop::CreateMemoryBitmap() {
  HPS hps = WinGetScreenPS(HWND_DESKTOP);
  if (!hps) {
    orvlog.Print(0, "orvdesktop : failed to WinGetScreenPS\n");
    return FALSE;
  }
  SIZEL page = {0, 0};
  const ULONG options = GpiQueryPS(hps, &page);
  const HDC hdcScreen = GpiQueryDevice(hps);
  WinReleasePS(hps);
  if (!hdcScreen || hdcScreen == HDC_ERROR) {
    orvlog.Print(0, "orvdesktop : failed to get display context\n");
    return FALSE;
  }

  const LONG width = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
  const LONG height = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
  m_bmrect = rfb::Rect(0, 0, width, height);
  orvlog.Print(9, "orvdesktop : bitmap dimensions are %d x %d\n", (int)width, (int)height);

  m_hdcMem = DevOpenDC(m_hab, OD_MEMORY, "*", 0, nullptr, NULLHANDLE);
  if (!m_hdcMem) {
    orvlog.Print(0, "orvdesktop : failed to DevOpenDC(%x)\n", (unsigned)WinGetLastError(m_hab));
    return FALSE;
  }
  SIZEL zero = {0, 0};
  m_hpsMem = GpiCreatePS(m_hab, m_hdcMem, &zero, options | GPIA_ASSOC);
  if (!m_hpsMem) {
    orvlog.Print(0, "orvdesktop : failed to GpiCreatePS(%x)\n", (unsigned)WinGetLastError(m_hab));
    return FALSE;
  }

  LONG planes = 0;
  DevQueryCaps(m_hdcMem, CAPS_COLOR_PLANES, 1, &planes);
  if (planes != 1) {
    WinMessageBox(HWND_DESKTOP, HWND_DESKTOP,
                  "orvDesktop : current display is PLANAR, not CHUNKY!\n"
                  "ORVEX cannot be used with this graphics device driver",
                  "TALIN", 1, MB_ICONHAND | MB_OK);
    return FALSE;
  }
  LONG queried = 0;
  DevQueryCaps(m_hdcMem, CAPS_COLOR_BITCOUNT, 1, &queried);
  LONG bits = queried;
  if (m_server && m_server->Colordepth15bit()) bits = 24;
  orvlog.Print(9, "orvdesktop : system color bitcount %d, using bitcount %d\n", (int)queried, (int)bits);

  memset(&m_bminfo, 0, sizeof(m_bminfo));
  m_bminfo.bmi.cbFix = 12;
  m_bminfo.bmi.cx = (USHORT)width;
  m_bminfo.bmi.cy = (USHORT)height;
  m_bminfo.bmi.cPlanes = (USHORT)planes;
  m_bminfo.bmi.cBitCount = (USHORT)bits;
  m_hbmMem = GpiCreateBitmap(m_hpsMem, (PBITMAPINFOHEADER2)&m_bminfo.bmi, 0, nullptr, nullptr);
  if (!m_hbmMem) {
    orvlog.Print(0, "orvdesktop : failed to create memory bitmap(%x)\n", (unsigned)WinGetLastError(m_hab));
    return FALSE;
  }
  orvlog.Print(9, "orvdesktop : created memory bitmap\n");
  m_bminfo.truecolour = bits > 8;
  return TRUE;
}

BOOL orvDesktop::SetPixShifts() {
  uint32_t red, green, blue;
  switch (m_bminfo.bmi.cBitCount) {
    case 16:
      red = 0xF800, green = 0x07E0, blue = 0x001F;
      break;
    case 24:
    case 32:
      red = 0xFF0000, green = 0x00FF00, blue = 0x0000FF;
      break;
    default:
      if (!m_bminfo.truecolour) return TRUE;
      orvlog.Print(0, "unsupported truecolour pixel format for setpixshifts\n");
      return FALSE;
  }
  PixelFormat &f = m_scrinfo.format;
  MaskToField(red, f.redMax, f.redShift);
  MaskToField(green, f.greenMax, f.greenShift);
  MaskToField(blue, f.blueMax, f.blueShift);
  f.depth = (uint8_t)PixelFormatUsedBits(f);
  return TRUE;
}

BOOL orvDesktop::LoadPalette() {
  if (m_bminfo.truecolour) {
    orvlog.Print(8, "orvdesktop : no palette data for truecolour display\n");
    return TRUE;
  }
  ULONG table[256] = {};
  HPS hps = WinGetScreenPS(HWND_DESKTOP);
  const LONG n = hps ? GpiQueryRealColors(hps, 0, 0, 256, (PLONG)table) : -1;
  if (hps) WinReleasePS(hps);
  if (n == -1) {
    orvlog.Print(0, "orvdesktop : unable to get system palette entries\n");
    return FALSE;
  }
  orvlog.Print(9, "orvdesktop : got %u palette entries\n", (unsigned)n);
  const HPAL pal = GpiCreatePalette(m_hab, 0, LCOLF_CONSECRGB, (ULONG)n, table);
  if (!pal) {
    orvlog.Print(0, "orvdesktop : unable to create palette\n");
    return FALSE;
  }
  const HPAL previous = GpiSelectPalette(m_hpsMem, pal);
  if (previous == (HPAL)-1) {
    orvlog.Print(0, "orvdesktop : unable to select() palette\n");
    GpiDeletePalette(pal);
    return FALSE;
  }
  if (previous) GpiDeletePalette(previous);
  orvlog.Print(9, "orvdesktop : initialised palette OK\n");
  return TRUE;
}

BOOL orvDesktop::CreateHookWindow() {
  // Registered at every start: the workstation may have been restarted in this process since the last
  // one, and registering again only replaces the class.
  if (!WinRegisterClass(m_hab, kHookClass, HookWindowProc, 0, 4)) {
    orvlog.Print(0, "orvdesktop : failed to register window class\n");
    return FALSE;
  }
  const HWND hook =
      WinCreateWindow(HWND_DESKTOP, kHookClass, "TALIN", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr, nullptr);
  if (!hook) {
    orvlog.Print(0, "orvdesktop : failed to create hook window\n");
    return FALSE;
  }
  // The window words are set before other threads can see the window and post to it.
  WinSetWindowPtr(hook, 0, this);
  m_hwndHook = hook;
  if (WinOpenClipbrd(m_hab)) {
    WinSetClipbrdViewer(m_hab, hook);
    WinCloseClipbrd(m_hab);
  }
  return TRUE;
}

// ---------------------------------------------------------------------------------------------------------
// Capture.

void orvDesktop::CaptureRect(const rfb::Rect &rect, uint8_t *buffer, unsigned bufferSize) {
  assert(rect.enclosed_by(m_bmrect));
  if (!rect.enclosed_by(m_bmrect) || rect.is_empty() || !m_hpsMem) return;
  const HBITMAP previous = GpiSetBitmap(m_hpsMem, m_hbmMem);
  if (previous == HBM_ERROR) return;
  const int h = ScreenHeight();
  LONG rc = GPI_ERROR;
  if (HPS screen = WinGetScreenPS(HWND_DESKTOP)) {
    POINTL pts[3] = {{rect.left, h - rect.bottom}, {rect.right, h - rect.top}, {rect.left, h - rect.bottom}};
    rc = GpiBitBlt(m_hpsMem, screen, 3, pts, ROP_SRCCOPY, BBO_IGNORE);
    WinReleasePS(screen);
  }
  GpiSetBitmap(m_hpsMem, previous);
  if (rc == GPI_OK) ReadRows(rect, buffer, bufferSize);
}

void orvDesktop::ReadRows(const rfb::Rect &rect, uint8_t *buffer, unsigned bufferSize) {
  const int h = m_scrinfo.framebufferHeight;
  const unsigned bpr = (unsigned)m_bytesPerRow;
  if (!m_scanLine || rect.top < 0 || rect.bottom > h || rect.is_empty()) return;
  const HBITMAP previous = GpiSetBitmap(m_hpsMem, m_hbmMem);
  if (previous == HBM_ERROR) return;
  // Scan lines come padded to 4 bytes. When the rows are packed tighter, a direct read would write the
  // padding into the next row (or past the buffer), so such rows go through the scratch line.
  const bool direct = (bpr & 3) == 0;
  const int rows = rect.height();
  for (int i = 0; i < rows; i++) {
    const size_t offset = (size_t)(rect.top + i) * bpr;
    if (offset + bpr > bufferSize) break;
    uint8_t *target = direct ? buffer + offset : m_scanLine;
    const LONG got = GpiQueryBitmapBits(m_hpsMem, h - 1 - (rect.top + i), 1, target, (PBITMAPINFO2)&m_bminfo.bmi);
    if (got == 0 || got == -1) {
      orvlog.Print(0, "orvdesktop : orvDesktop : [1] GpiQueryBitmapBits failed! %x\n",
                   (unsigned)WinGetLastError(m_hab));
      orvlog.Print(0, "orvdesktop : orvDesktop : thread = %d, DPS = %d, bitmap = %d\n",
                   omni_thread::self() ? omni_thread::self()->id() : 0, (int)m_hpsMem, (int)m_hbmMem);
      orvlog.Print(0, "orvdesktop : orvDesktop : y = %d, height = %d, i = %d\n", h - rect.bottom, rows, i);
      orvlog.Print(0,
                   "orvdesktop : orvDesktop : m_bminfo.bmi.cx = %d, m_bminfo.bmi.cy = %d, m_bminfo.bmi.cPlanes = "
                   "%d, m_bminfo.bmi.cBitCount = %d\n",
                   m_bminfo.bmi.cx, m_bminfo.bmi.cy, m_bminfo.bmi.cPlanes, m_bminfo.bmi.cBitCount);
      break;
    }
    if (!direct) memcpy(buffer + offset, m_scanLine, bpr);
  }
  GpiSetBitmap(m_hpsMem, previous);
}

// ---------------------------------------------------------------------------------------------------------
// The thread body and the update pass.

void orvDesktop::RunThread(orvDesktopThread *thread) {
  if (!StartCapture()) {
    // What was made on this thread is released on it (queues and anchor blocks belong to their thread).
    StopCapture();
    thread->ReportStartResult(FALSE);
    return;
  }
  // The whole screen into both buffers before Init returns: the first client is given the back buffer
  // and its first update is sent from it, before any pass has run.
  {
    omni_mutex_lock l(m_updateLock);
    const rfb::Region all(m_bmrect);
    rfb::Region changed;
    m_buffer.CaptureRegion(all);
    m_buffer.DetectChanges(changed, all);
    // The pointer too, so that the first update of every client shows it.
    m_buffer.CapturePointer();
    // A program may have taken its paint message before the hooks were there and draw only now.
    m_reported = all;
  }
  thread->ReportStartResult(TRUE);
  m_clipboardActive = TRUE;

  rfb::SimpleUpdateTracker simple(true);
  rfb::ClippedUpdateTracker clipped(simple, rfb::Region(m_bmrect));
  rfb::Region check(m_bmrect);
  m_lastPointer = m_pointer.position;  // where the start-up capture saw it
  bool skip = true;
  int skipCount = 0;

  for (;;) {
    if (m_quitRequested) break;
    QMSG msg;
    if (WinPeekMsg(m_hab, &msg, NULLHANDLE, 0, 0, PM_REMOVE)) {
      if (msg.msg == WM_QUIT) break;
      if (m_drawRectMsg && msg.msg == m_drawRectMsg) {
        // A client's check (QueueCheckRect) comes to the hook window, a hook's report to the queue.
        const BOOL asked = msg.hwnd && msg.hwnd == m_hwndHook.load();
        AddDrawRect(check, msg.mp1, msg.mp2, asked);
        if (asked) m_checkAsked = TRUE;
      } else if (m_mouseMsg && msg.msg == m_mouseMsg) {
        const HPOINTER p = (HPOINTER)LONGFROMMP(msg.mp1);
        m_hptrCurrent = p ? p : m_hptrDefault;
        m_pointerShapeChanged = TRUE;
      } else {
        WinDispatchMsg(m_hab, &msg);
      }
      skip = true;
      continue;
    }
    if (skip) {
      skip = false;
      if (skipCount++ < 4) {
        DosSleep(1);
        continue;
      }
    }
    skipCount = 0;
    if (!UpdatePass(check, simple, clipped)) break;
    if (!WinWaitMsg(m_hab, 0, 0)) {
      orvlog.Print(0, "orvdesktop : WinWaitMsg() failed\n");
      break;
    }
  }

  m_clipboardActive = FALSE;
  orvlog.Print(9, "orvdesktop : quitting desktop server thread\n");
  StopCapture();
  ReleaseModifierKeys();
}

void orvDesktop::AddDrawRect(rfb::Region &checkRegion, MPARAM mp1, MPARAM mp2, BOOL fromClient) {
  const rfb::Rect r((SHORT)SHORT1FROMMP(mp1), (SHORT)SHORT2FROMMP(mp1), (SHORT)SHORT1FROMMP(mp2),
                    (SHORT)SHORT2FROMMP(mp2));
  const rfb::Rect c = r.intersect(m_bmrect);
  if (c.is_empty()) return;
  checkRegion = checkRegion.Union(rfb::Region(c));
  // A client's check looks at the screen as it is; only a hook's report may precede a drawing.
  if (!fromClient) m_reported = m_reported.Union(rfb::Region(c));
}

void orvDesktop::AddLateChecks(rfb::Region &checkRegion) {
  const ULONG now = WinGetCurrentTime(m_hab);
  const int stages = (int)(sizeof(kLateChecks) / sizeof(kLateChecks[0]));
  for (LateCheck &late : m_late) {
    const ULONG age = now - late.since;
    if (late.stage >= stages || age < kLateChecks[late.stage]) continue;
    // One comparison for every stage that fell due since the last pass.
    while (late.stage < stages && age >= kLateChecks[late.stage]) late.stage++;
    checkRegion = checkRegion.Union(late.area);
  }
  m_late.erase(std::remove_if(m_late.begin(), m_late.end(), [&](const LateCheck &l) { return l.stage >= stages; }),
               m_late.end());
  if (m_reported.IsEmpty()) return;
  if (m_late.empty() || now - m_late.back().since >= kLateGroupMillis || m_late.back().stage > 0)
    m_late.push_back(LateCheck{now, 0, rfb::Region()});
  m_late.back().area = m_late.back().area.Union(m_reported);
  m_reported.Clear();
}

BOOL orvDesktop::UpdatePass(rfb::Region &check, rfb::SimpleUpdateTracker &simple,
                            rfb::ClippedUpdateTracker &clipped) {
  m_updateRequested = FALSE;

  if (m_displayChanged && !ScreenModeChanged(check, clipped)) return FALSE;

  // A client that asked for the whole of an area was sent the copy as it stood and has no request left
  // when this pass runs; the check it queued is made all the same, so that its next request, whole or
  // incremental, gets what has changed since.
  const BOOL asked = m_checkAsked;
  m_checkAsked = FALSE;
  {
    omni_mutex_lock l(m_updateLock);
    if (!m_server || (!asked && !m_server->WantsUpdate())) {
      // No client waits, but a newly active window is noted where it is now, so that its next move
      // becomes a copy even when it happens before a client asks again.
      NoteActiveWindow();
      return TRUE;
    }
  }

  AddPollAreas(check);
  AddLateChecks(check);

  // The pointer: where it was drawn last is captured again when it moves (or changes shape).
  bool moved = false, shifted = false;
  POINTL pos;
  if (WinQueryPointerPos(HWND_DESKTOP, &pos)) {
    const rfb::Point p(pos.x, ScreenHeight() - pos.y);
    if (p != m_lastPointer) {
      moved = shifted = true;
      m_lastPointer = p;
    }
  }
  if (m_pointerShapeChanged || PointerShapeChanged()) {
    m_pointerShapeChanged = FALSE;
    moved = true;
  }
  // A program sets its pointer while it handles the move (a frame's sizing pointers on its border): one
  // more look shortly after a move sees that shape without waiting for the next move or the poll timer.
  if (shifted && m_hwndHook) WinStartTimer(m_hab, m_hwndHook, kShapeTimer, 40);

  {
    omni_mutex_lock l(m_updateLock);
    DetectWindowMove(clipped);
    if (!m_uncovered.IsEmpty()) {
      check = check.Union(m_uncovered);
      m_uncovered.Clear();
    }
    // A report comes as a program takes its message, before it draws, so this capture may see the old
    // picture: what is new in this pass is compared once more in the next one.
    const rfb::Region fresh = check;
    check = check.Union(m_recheck);
    m_buffer.CaptureRegion(check);
    // A shape set after the look above is read here: it counts as a change too, or clients that have the
    // pointer drawn would keep the old shape until the pointer next moved.
    const HPOINTER shapeBefore = m_shapeHandle;
    m_buffer.CapturePointer();
    if (moved || m_shapeHandle != shapeBefore) m_server->PointerChanged();
    // A moved window's destination is compared in the next pass, not now.
    const rfb::Region toCheck = check.Subtract(simple.CopiedRegion());
    m_recheck = fresh.Subtract(simple.CopiedRegion());
    check = simple.CopiedRegion();
    rfb::Region changed;
    m_buffer.DetectChanges(changed, toCheck);
    clipped.MarkChanged(changed);
    simple.ForwardUpdate(m_server->ServerTracker());
  }
  simple.Clear();
  return TRUE;
}

BOOL orvDesktop::ScreenModeChanged(rfb::Region &check, rfb::ClippedUpdateTracker &clipped) {
  const ServerInitRecord old = m_scrinfo;
  m_displayChanged = FALSE;
  StopCapture();
  omni_mutex_lock l(m_updateLock);
  if (!StartCapture()) {
    m_server->KillAuthClients();
    return FALSE;
  }
  orvlog.Print(9, "orvdesktop : SCR: old screen format %dx%dx%d\n", old.framebufferWidth, old.framebufferHeight,
               old.format.bitsPerPixel);
  orvlog.Print(9, "orvdesktop : SCR: new screen format %dx%dx%d\n", m_scrinfo.framebufferWidth,
               m_scrinfo.framebufferHeight, m_scrinfo.format.bitsPerPixel);
  // The whole new screen into both buffers before the clients hear of it: what they are sent next comes
  // from the back buffer. The pointer's image is read again in the new format.
  {
    const rfb::Region all(m_bmrect);
    rfb::Region changed;
    m_buffer.CaptureRegion(all);
    m_buffer.DetectChanges(changed, all);
  }
  m_shapeRead = FALSE;
  m_buffer.CapturePointer();
  if (old.framebufferWidth != m_scrinfo.framebufferWidth || old.framebufferHeight != m_scrinfo.framebufferHeight) {
    m_activeWindow = 0;
    m_recheck.Clear();
    m_uncovered.Clear();
    m_late.clear();
    check.Clear();
    m_server->ScreenSizeChanged();
  } else if (!PixelFormatFieldsEqual(old.format, m_scrinfo.format)) {
    m_server->LocalFormatChanged();
  }
  clipped.ReplaceClip(rfb::Region(m_bmrect));
  check = check.Union(rfb::Region(m_bmrect));
  // As at start: windows repaint for the new mode, some of them only after a while.
  m_reported = rfb::Region(m_bmrect);
  m_server->PaletteChanged();
  return TRUE;
}

// ---------------------------------------------------------------------------------------------------------
// The hook window.

MRESULT EXPENTRY orvDesktop::HookWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  orvDesktop *desktop = static_cast<orvDesktop *>(WinQueryWindowPtr(hwnd, 0));
  switch (msg) {
    case WM_REALIZEPALETTE:
    case WM_SYSCOLORCHANGE:
      if (desktop) {
        if (!desktop->LoadPalette()) WinPostMsg(hwnd, WM_QUIT, 0, 0);
        if (desktop->m_server) {
          omni_mutex_lock l(desktop->m_updateLock);
          desktop->m_server->PaletteChanged();
        }
      }
      return 0;
    case WM_DRAWCLIPBOARD:
      if (desktop) desktop->OnDrawClipboard();
      return 0;
    case WM_SYSVALUECHANGED:
      // A new screen mode: the next pass starts capture again at the new size and format.
      if (desktop && LONGFROMMP(mp1) <= SV_CYSCREEN && LONGFROMMP(mp2) >= SV_CXSCREEN)
        desktop->m_displayChanged = TRUE;
      return 0;
    case WM_TIMER:
      // The pass that follows looks at the pointer again; the second look happens once.
      if (SHORT1FROMMP(mp1) != kShapeTimer) return WinDefWindowProc(hwnd, msg, mp1, mp2);
      WinStopTimer(WinQueryAnchorBlock(hwnd), hwnd, kShapeTimer);
      return 0;
    default:
      return WinDefWindowProc(hwnd, msg, mp1, mp2);
  }
}
