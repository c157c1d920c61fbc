// Shared inner pieces of the standard controls, the frame, menus and the dialog manager: the per-window state
// table, class registration, drawing helpers and notifications.
#ifndef PMCTL_CTLINT_H
#define PMCTL_CTLINT_H

#include <os2.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace pmctl {

// Registers every public class of the layer (frame, controls, menus) once per workstation run.
void EnsureRegistered();

// Window procedures of the public classes (the dialog manager calls the frame's directly).
MRESULT EXPENTRY FrameProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY TitleBarProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY ButtonProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY StaticProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY EntryFieldProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY ListBoxProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY ComboBoxProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY ScrollBarProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY MleProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY NotebookProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY MenuProc(HWND, ULONG, MPARAM, MPARAM);

// ---- per-window state ------------------------------------------------------------------------------------
// Control state lives in a table keyed by the window handle, so the class window words stay free for the
// application (QWL_USER of frames and dialogs).
struct State {
  virtual ~State() = default;
};
void PutState(HWND hwnd, std::unique_ptr<State> st);
State *FindState(HWND hwnd);
void DropState(HWND hwnd);
template <class T>
T *Get(HWND hwnd) {
  return dynamic_cast<T *>(FindState(hwnd));
}
template <class T>
T *Make(HWND hwnd) {
  auto p = std::make_unique<T>();
  T *raw = p.get();
  PutState(hwnd, std::move(p));
  return raw;
}

// ---- control procedures ----------------------------------------------------------------------------------
// A control's window procedure is one call of RunControl: the prologue every control shares (WM_CREATE
// makes the state, WM_DESTROY lets the class clean up and drops it, a window without state gets the
// default procedure; a true result of create fails the creation) around the class's dispatch, a switch that sends each message to a named handler.
template <class S>
struct Msg {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1, mp2;
  S *st;
  MRESULT Default() const { return WinDefWindowProc(hwnd, msg, mp1, mp2); }
};
template <class S>
struct ControlClass {
  S *(*find)(HWND hwnd);                                        // the window's state, or null
  MRESULT (*create)(HWND hwnd, S *st, MPARAM mp1, MPARAM mp2);  // WM_CREATE once the state is made; may be null
  void (*destroy)(HWND hwnd, S *st);  // before it is dropped (st may be null); may be null
  MRESULT (*dispatch)(const Msg<S> &m);
  bool keepState = false;  // WM_CREATE keeps a state made before it (the frame of a dialog)
};
template <class S>
MRESULT RunControl(const ControlClass<S> &c, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  S *st = c.find(hwnd);
  if (msg == WM_CREATE) {
    if (!st || !c.keepState) st = Make<S>(hwnd);
    return c.create ? c.create(hwnd, st, mp1, mp2) : 0;
  }
  if (msg == WM_DESTROY) {
    if (c.destroy) c.destroy(hwnd, st);
    DropState(hwnd);
    return 0;
  }
  if (!st) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  return c.dispatch(Msg<S>{hwnd, msg, mp1, mp2, st});
}

// Ends a press the control tracks with the pointer captured (its button-1 release, or its destruction):
// false when none was being tracked.
inline bool EndTrack(bool *tracking) {
  if (!*tracking) return false;
  *tracking = false;
  WinSetCapture(HWND_DESKTOP, NULLHANDLE);
  return true;
}

// The frame's state; dialogs keep theirs in it too.
struct FrameState : State {
  ULONG fcf = 0;  // frame-creation flags in effect
  HPOINTER icon = 0;
  HACCEL accel = 0;
  HSWITCH hswitch = 0;
  HWND savedFocus = NULLHANDLE;
  bool active = false;
  // pointer tracking (move by the title bar, size by the border)
  int tracking = 0;  // 0 none; bit 1 move, 2 left, 4 right, 8 bottom, 16 top
  POINTL trackStart{0, 0};
  RECTL trackRect{0, 0, 0, 0};
  // dialog manager
  bool dialog = false;
  std::atomic<bool> dismissed{false};  // WinDismissDlg may come from another thread
  std::atomic<bool> inModalLoop{false};
  std::atomic<ULONG> result{DID_ERROR};
  HWND defButton = NULLHANDLE;  // the template's default push button
  HWND disabledOwner = NULLHANDLE;
};
FrameState *FrameOf(HWND hwnd);
// Whether the frame is drawn active (title bar and border).
bool FrameShowsActive(HWND hwndFrame);
// Frame border width for the frame's style and flags.
LONG FrameBorder(HWND hwndFrame);
// Lays out the frame controls and the client.
void FormatFrame(HWND hwndFrame);

// ---- window helpers --------------------------------------------------------------------------------------
ULONG Style(HWND hwnd);
USHORT Id(HWND hwnd);
HWND Owner(HWND hwnd);
HWND Parent(HWND hwnd);
HAB Hab();
RECTL ClientRect(HWND hwnd);
// WM_CONTROL (id, code) with mp2 to the owner.
MRESULT Notify(HWND hwnd, USHORT code, MPARAM mp2);
// Passes a WM_CHAR that the control does not use to its owner, as PM controls do.
MRESULT PassToOwner(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// Text storage for classes that keep their own text (WM_SETWINDOWPARAMS / WM_QUERYWINDOWPARAMS).
// Returns true when the message was a text request and was answered.
bool HandleTextParams(ULONG msg, MPARAM mp1, std::string *text, ULONG limit, MRESULT *result);
std::string CreateText(MPARAM mp2);  // the text of a WM_CREATE record
bool HasFocus(HWND hwnd);
bool IsEnabled(HWND hwnd);
bool IsDescendant(HWND hwnd, HWND ancestor);

// ---- keyboard --------------------------------------------------------------------------------------------
struct Key {
  USHORT fs = 0;
  UCHAR repeat = 0;
  UCHAR scan = 0;
  USHORT ch = 0;
  USHORT vk = 0;
  bool up() const { return fs & KC_KEYUP; }
  bool isVk(USHORT v) const { return (fs & KC_VIRTUALKEY) && vk == v; }
  bool isChar() const { return (fs & KC_CHAR) && !(fs & (KC_CTRL | KC_ALT)); }
};
Key DecodeChar(MPARAM mp1, MPARAM mp2);

// ---- fonts and drawing -----------------------------------------------------------------------------------
struct FontInfo {
  LONG height = 13;  // max baseline extent
  LONG ascent = 10;
  LONG descent = 3;
  LONG avgWidth = 6;
};
// The font name a window draws with: its PP_FONTNAMESIZE (inherited), else "8.Helv".
std::string WindowFont(HWND hwnd);
FontInfo FontFor(const std::string &nameSize);
// Selects the window's font into a PS.
void SelectFont(HPS hps, HWND hwnd);
LONG TextWidth(HPS hps, const std::string &s);
// A system colour (SYSCLR_*) as RGB.
LONG Sys(LONG sysclr);
// A colour index (CLR_*, SYSCLR_*) as RGB; values above the default table are taken as RGB already.
LONG IndexToRgb(LONG clr);
// A colour presentation parameter of the window or the given default.
LONG PresColor(HWND hwnd, ULONG ppRgb, ULONG ppIndex, LONG def);

void Fill(HPS hps, LONG x0, LONG y0, LONG x1, LONG y1, LONG clr);  // [x0,x1) x [y0,y1)
void HLine(HPS hps, LONG x0, LONG x1, LONG y, LONG clr);           // [x0,x1)
void VLine(HPS hps, LONG x, LONG y0, LONG y1, LONG clr);           // [y0,y1)
void Frame3D(HPS hps, const RECTL &r, bool raised, LONG width = 1);
void FrameRect(HPS hps, const RECTL &r, LONG clr);
void FocusRect(HPS hps, const RECTL &r);
// Text with '~' mnemonics: draws the text without the tildes, underlining the marked character.
void DrawMnemonicText(HPS hps, const std::string &text, RECTL r, LONG fg, ULONG dtFlags);
LONG MnemonicTextWidth(HPS hps, const std::string &text);
// A text as it is shown: without its '~' marks (and without an accelerator column after a tab).
std::string WithoutMnemonic(const std::string &text);
// The mnemonic character of a text (lower case), 0 when none.
char MnemonicOf(const std::string &text);
void DrawArrow(HPS hps, const RECTL &r, int dir, LONG clr);  // dir: 0 up, 1 down, 2 left, 3 right

// ---- dialog manager hooks for controls -------------------------------------------------------------------
// True when hwnd is a frame made by the dialog manager.
bool IsDialog(HWND hwnd);
// The dialog (or frame) a control lives in, 0 when none.
HWND DialogOf(HWND hwnd);
// Pushes the default-button emphasis to `button` (0: back to the template's default button).
void SetDefaultEmphasis(HWND hwndDlg, HWND button);

// ---- menus -----------------------------------------------------------------------------------------------
// Creates a menu window from the text form of a template.
HWND CreateMenuFromText(HWND hwndParent, HWND hwndOwner, const char *text, size_t len, ULONG id, ULONG style);
// System menu of a frame and the min/max buttons.
HWND CreateSysMenu(HWND hwndFrame);
HWND CreateMinMax(HWND hwndFrame, ULONG fcf);
// Updates the min/max buttons after a state change of the frame (minimized, maximized, restored).
void UpdateMinMax(HWND hwndMinMax, bool maximized, bool minimized);
// True while the calling thread has menus open (they take the keys then).
bool InMenuMode();
// True while a menu of the frame (its system menu, action bar, or a pop-up it owns) is open.
bool MenuModeFor(HWND frame);
// The frame ends tracking of any menu it shows (used when the frame is hidden or destroyed).
void CloseMenus();

// ---- accelerators ----------------------------------------------------------------------------------------
HACCEL CreateAccelFromText(const char *text, size_t len);
// Frames translate the keys of their accelerator table before the focus window sees them.
BOOL EXPENTRY AccelInputHook(HAB hab, PQMSG q, ULONG fs);

}  // namespace pmctl

#endif
