// Inner interface of the window manager for the other parts of the layer (graphics, display drivers,
// controls). Coordinates are screen coordinates with PM's bottom-left origin; rectangles exclude xRight and
// yTop. Every call takes the window manager's own lock; none of them calls back into the caller.
#ifndef PMWININT_H
#define PMWININT_H

#include <os2.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace pmwin {

// ---- Geometry of windows -------------------------------------------------------------------------------

// The window's rectangle in screen coordinates (not clipped). False for a stale or foreign handle.
bool WindowScreenRect(HWND hwnd, RECTL *out);

// Visible parts of a window in screen coordinates, as disjoint rectangles: the window's rectangle clipped
// by the screen and every ancestor's rectangle, minus the visible siblings above it (and above each
// ancestor) in z-order, and minus its visible children when clipChildren is true (a window that set a
// cover, SetWindowCover, takes away only that). An invisible window
// (itself or an ancestor hidden) has no visible parts. Siblings are always clipped (PM's default for
// top-level frames); WS_PARENTCLIP is not modelled.
bool VisibleRects(HWND hwnd, bool clipChildren, std::vector<RECTL> *out);

// Lets a window that draws only parts of itself (a group box) hide only those parts from its parent and
// from the siblings beneath it: rects in window coordinates; nullptr restores the whole rectangle. The
// window's own clip is not changed. False for a stale handle.
bool SetWindowCover(HWND hwnd, const std::vector<RECTL> *rects);

// True when hwnd has WS_CLIPCHILDREN (or its class CS_CLIPCHILDREN), the default for WinGetPS/BeginPaint.
bool ClipsChildren(HWND hwnd);

// Bumped on every move, size, show/hide, z-order change, reparenting or destruction of any window, so that
// presentation spaces can cache their clip and recompute it when the number changes.
uint64_t LayoutGeneration();

// Top-level windows (children of the desktop), topmost first, visible or not.
std::vector<HWND> TopLevelWindows();

// The desktop window's handle (HWND_DESKTOP resolves to it); the object window likewise.
HWND DesktopWindow();
HWND ObjectWindow();

// Resolves the pseudo handle HWND_DESKTOP to the desktop window; other handles are returned unchanged.
HWND Resolve(HWND hwnd);

// ---- Hardware input --------------------------------------------------------------------------------------
// Entry of display drivers and of tests. Each event is queued to the workstation's system-input thread,
// which consults the message-input hook first (played-back messages take their turn between hardware
// events), then turns the event into WM_MOUSEMOVE / WM_BUTTONnDOWN/UP/CLICK/DBLCLK for the capture window
// or the window under the pointer, or WM_CHAR for the focus window, and posts it to the owning thread,
// whose input hook sees it when it takes it. They return at once; the events are handled in order.
// Input is serialised as on PM: after a button or key message the next event waits until the receiving
// thread took that message and asked for its next one (at most about half a second), and a thread that
// takes a pointer message not sent to the capture window first asks the window with WM_HITTEST.
void HardwarePointer(LONG x, LONG y);        // pointer moved to an absolute screen point
void HardwareButton(int button, bool down);  // button 1..3 at the current position
void HardwareKey(USHORT scan, USHORT vkey, USHORT ch, bool up, bool repeat);  // vkey 0: a character key

// Current pointer position in screen coordinates (what WinQueryPointerPos answers).
POINTL PointerPosition();

// ---- Pointer shape ---------------------------------------------------------------------------------------
// The window manager keeps the current pointer handle (WinSetPointer / WinQueryPointer, plgpi's) only as a
// number; plgpi draws it. plgpi registers a callback here when it wants to know the pointer moved.
void SetPointerMovedCallback(std::function<void(LONG x, LONG y)> cb);

// ---- Paint support for plgpi's presentation spaces -------------------------------------------------------
// The update region of a window in screen coordinates (empty when it has none).
bool UpdateRects(HWND hwnd, std::vector<RECTL> *out);

// ---- Workstation life -------------------------------------------------------------------------------------
// True once the workstation runs (started by WinInitialize or Os2EmuStart).
bool WorkstationRunning();

// Starts the workstation if it is not running yet, with the configuration of os2emu.h / the environment.
bool EnsureWorkstation();

// Registers a function run when the workstation stops (for example to free a family's tables), in
// reverse order of registration.
void AtWorkstationStop(std::function<void()> fn);

// The queue of the calling thread (0 when it has none), and the thread's anchor block.
HMQ CurrentQueue();
HAB CurrentAnchor();

// Sets the last error of the calling thread's anchor block (for the other families' Win*/Gpi* calls, so
// that WinGetLastError answers for them too).
void SetLastError(ERRORID err);

}  // namespace pmwin

#endif
