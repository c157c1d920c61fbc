// orvDesktop: the server's access to the local PM screen. The server makes one when the first client is
// authenticated; its thread (orvDesktopThread) owns a hook window, a memory bitmap of the screen and the
// check region, captures what may have changed into the framebuffer copy, lets the copy find what really
// changed and hands the result to the server's update tracker. The pointer is drawn into the captured
// picture; the clipboard is passed both ways.
#ifndef ORVDESKTOP_H
#define ORVDESKTOP_H

#include <os2.h>
#include <omnithread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "orvbuffer.h"
#include "orvdesktophost.h"
#include "pixelformat.h"
#include "rfbrect.h"
#include "rfbregion.h"
#include "updatetracker.h"

class orvDesktop;

class orvDesktopThread : public omni_thread {
public:
  orvDesktopThread();
  // Starts the thread undetached and waits until it has run StartCapture; returns its result.
  virtual BOOL Init(orvDesktop *desktop, orvDesktopHost *host);
  virtual void ReportStartResult(BOOL ok);

protected:
  // Deleted by join.
  virtual ~orvDesktopThread();
  void run(void *arg) override;
  void *run_undetached(void *arg) override;

private:
  orvDesktopHost *m_server;
  orvDesktop *m_desktop;
  omni_mutex m_mutex;
  omni_condition *m_cond;
  BOOL m_result;
  BOOL m_resultSet;
};

class orvDesktop : public orvScreenSource {
public:
  orvDesktop();
  ~orvDesktop() override;

  // Starts the desktop thread, which reports to host; TRUE when capture started on it.
  virtual BOOL Init(orvDesktopHost *host);
  // Ends and joins the desktop thread and stops the capture; the destructor does it too. A derived class
  // whose overrides the thread calls stops it in its own destructor, before its part is gone.
  void Stop();

  // The screen as the framebuffer copy reads it (orvScreenSource). CaptureRect copies whole rows;
  // RenderPointer draws the rows of the pointer rectangle from the memory bitmap.
  void DescribeScreen(ServerInitRecord &info) override;
  unsigned FrameBufferSize() override;
  void CaptureRect(const rfb::Rect &rect, uint8_t *buffer, unsigned bufferSize) override;
  void RenderPointer(uint8_t *buffer, unsigned bufferSize) override;
  rfb::Rect PointerRect() override;
  const orvPointerState *Pointer() override { return &m_pointer; }
  // Guards the framebuffer copy; every client uses it as its update lock. A plain mutex, taken once (see
  // orvdesktophost.h).
  virtual omni_mutex &UpdateLock();
  // The framebuffer copy.
  virtual orvBuffer *GetFrameBuffer();

  // From client threads: a rectangle to compare in the next pass, and a request for a pass.
  virtual void QueueCheckRect(const rfb::Rect &rect);
  virtual void WakeForUpdate();
  // Text of a ClientCutText (zero-terminated, lines ending in LF) for the PM clipboard.
  virtual void SetClipboardText(const char *text);

  // Change detection (run on the desktop thread).
  // Adds window w's area (RFB coordinates, clipped to the screen) to region, as the poll settings allow.
  virtual void PollWindowArea(rfb::Region &region, HWND w);
  // A frame window whose client is a text session ("Shield" or "OIRC...").
  virtual BOOL IsTextWindow(HWND w);
  // Turns a move of the active window into a shift of the framebuffer copy and a copied region.
  virtual void DetectWindowMove(rfb::UpdateTracker &clipped);
  // Remembers a newly active window with its rectangle; TRUE when the active window changed.
  BOOL NoteActiveWindow();

  // The screen in RFB coordinates.
  rfb::Rect ScreenRect() const { return m_bmrect; }
  HWND HookWindow() const { return m_hwndHook.load(); }

  orvDesktop(const orvDesktop &) = delete;
  orvDesktop &operator=(const orvDesktop &) = delete;

protected:
  friend class orvDesktopThread;

  virtual BOOL StartCapture();
  virtual void StopCapture();
  virtual BOOL CreateMemoryBitmap();
  virtual BOOL SetPixShifts();
  virtual BOOL LoadPalette();
  virtual BOOL CreateHookWindow();
  // The image of a PM pointer in the screen's format; FALSE when it cannot be read.
  virtual BOOL ReadPointerShape(HPOINTER pointer, orvPointerState &out);
  // The pointer on the screen is another than the one whose shape was read last.
  BOOL PointerShapeChanged();
  virtual void ReadRows(const rfb::Rect &rect, uint8_t *buffer, unsigned bufferSize);
  // The thread body (runs on the desktop thread).
  virtual void RunThread(orvDesktopThread *thread);
  // One update pass; FALSE when the thread must end (the screen could not be captured again).
  virtual BOOL UpdatePass(rfb::Region &checkRegion, rfb::SimpleUpdateTracker &simple,
                          rfb::ClippedUpdateTracker &clipped);
  // After a change of display mode: capture restarted; FALSE when the clients cannot go on.
  virtual BOOL ScreenModeChanged(rfb::Region &checkRegion, rfb::ClippedUpdateTracker &clipped);
  // Adds the poll areas of one pass to the check region.
  virtual void AddPollAreas(rfb::Region &checkRegion);
  // Handles a DrawRect message: its rectangle, clipped to the screen, joins the check region (and, for
  // a hook's report, the late checks).
  void AddDrawRect(rfb::Region &checkRegion, MPARAM mp1, MPARAM mp2, BOOL fromClient);
  // Window rectangle of w in RFB coordinates (unclipped); FALSE when a query fails.
  BOOL WindowRectRFB(HWND w, rfb::Rect &out);
  void OnDrawClipboard();
  static MRESULT EXPENTRY HookWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

  std::atomic<BOOL> m_clipboardSeen;
  orvBuffer m_buffer;
  HAB m_hab;
  HMQ m_hmq;
  orvDesktopHost *m_server;
  orvDesktopThread *m_thread;
  std::atomic<HWND> m_hwndHook;  // read by client threads that post to it
  ULONG m_timer;
  std::atomic<BOOL> m_clipboardActive;
  HDC m_hdcMem;
  HPS m_hpsMem;
  HBITMAP m_hbmMem;
  omni_mutex m_updateLock;
  rfb::Rect m_bmrect;
  struct {
    BOOL truecolour;
    BITMAPINFOHEADER bmi;
    RGB2 colours[256];
  } m_bminfo;
  ServerInitRecord m_scrinfo;
  int m_bytesPerRow;
  HPOINTER m_hptrCurrent;
  HPOINTER m_hptrDefault;
  rfb::Rect m_pointerRect;
  BOOL m_displayChanged;
  std::atomic<BOOL> m_updateRequested;
  // A client's check rectangle arrived since the last pass (desktop thread).
  BOOL m_checkAsked;
  // Set by the destructor: the thread ends at its next message.
  std::atomic<BOOL> m_quitRequested;
  rfb::Rect m_qtrScreen;
  int m_pollCycle;
  HWND m_activeWindow;
  rfb::Rect m_activeRect;
  // The part of the active window's old rectangle that its last move uncovered.
  rfb::Region m_uncovered;
  // Areas compared in the last pass that are compared once more in the next.
  rfb::Region m_recheck;
  // Reports come before the program draws, and under load it may draw only after several passes, with
  // nothing reporting the drawing itself: each reported area is compared again at a few ages (see
  // kLateChecks), grouped by the time it came. The start-up capture counts as a report of the screen.
  struct LateCheck {
    ULONG since;  // WinGetCurrentTime of the group's first report
    int stage;    // later comparisons done
    rfb::Region area;
  };
  std::vector<LateCheck> m_late;
  rfb::Region m_reported;  // reports since the last pass
  // Moves the reported areas into the late checks and adds those that are due to the check region.
  void AddLateChecks(rfb::Region &checkRegion);
  // The hook messages (system atoms, held while capturing).
  std::atomic<ULONG> m_drawRectMsg;
  ULONG m_mouseMsg;
  // A Mouse message arrived: the pointer is drawn again as if it had moved.
  BOOL m_pointerShapeChanged;
  // Scratch scan line for the padded rows that GpiQueryBitmapBits returns.
  uint8_t *m_scanLine;
  unsigned m_scanLineSize;
  // Last pointer position seen by an update pass (RFB coordinates).
  rfb::Point m_lastPointer;
  // The pointer as the clients get it (update lock), and the PM pointer its shape was read from.
  orvPointerState m_pointer;
  HPOINTER m_shapeHandle;
  BOOL m_shapeRead;
};

#endif
