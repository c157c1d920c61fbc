// The graphics side of the contract inside the layer: the screen, window presentation spaces, screen-area
// copies and the display driver. The graphics family asks the window manager (pmwinint.h) for window
// places, visible parts, the layout generation, top-level windows and the pointer position, and hands it
// hardware input from the display drivers; it never calls the window manager while that holds its lock,
// and the window manager calls in here only without its lock.
// Coordinates are screen coordinates, PM style: origin bottom-left, RECTL right/top exclusive.
#ifndef PMGPIINT_H
#define PMGPIINT_H

#include <os2.h>

#include <mutex>
#include <string>
#include <vector>

namespace pmgpi {

// ---- the screen -----------------------------------------------------------------------------------------
// Pixels are kept bottom-up like a PM bitmap: row 0 is the bottom scan line; each row is `stride` bytes
// (a multiple of 4). Formats: 8 = palette index, 16 = RGB 5-6-5 little-endian, 24 = blue, green, red bytes,
// 32 = blue, green, red, unused (little-endian 0x00RRGGBB).
struct Screen {
  LONG width = 0;
  LONG height = 0;
  ULONG bits = 32;
  LONG stride = 0;
  BYTE *pixels = nullptr;
  ULONG palette[256] = {};  // 0x00RRGGBB; meaningful for 8 bits
  ULONG paletteSize = 0;    // 256 on an 8-bit screen, 0 otherwise
};

// The screen while the workstation runs, nullptr before. Hold ScreenLock() while reading pixels. Write
// pixels only through the calls below (CopyScreenArea, FillScreenRects) or Os2GfxWriteScreen: copies from
// the screen into bitmaps are deferred until the screen is next written, and those calls honour that.
Screen *GetScreen();
std::recursive_mutex &ScreenLock();

enum class DisplayMode { Headless, X11, X11Rootless };

struct GraphicsConfig {
  LONG width = 1024;
  LONG height = 768;
  ULONG bits = 32;
  DisplayMode display = DisplayMode::Headless;
};

// "WIDTHxHEIGHTxBITS" (bits 8, 16, 24 or 32; sizes 1 to 16384, at most 512 MiB of pels); false leaves
// *cfg unchanged.
bool ParseScreenText(const char *text, GraphicsConfig *cfg);
// "headless", "x11", "x11-rootless".
bool ParseDisplayMode(const char *text, DisplayMode *mode);
// OS2_SCREEN / OS2_DISPLAY, overridden by what Os2GfxConfigure set in-process. Bad values are logged and
// the defaults kept.
GraphicsConfig CurrentConfig();

// Called by the workstation start (plwin) before any window exists: creates the screen from CurrentConfig()
// and starts the driver. With OS2_SCREENSHOT set to a file name, SIGUSR2 saves the screen there (os2shot).
// In x11-rootless mode the screen takes the size of the X screen. False when the driver cannot start
// (no X display): the workstation start then fails.
bool StartGraphics();
// A new size and bit count of the running screen (headless driver only); its content starts as the
// background. False for a bad mode or another driver.
bool ChangeScreenMode(LONG cx, LONG cy, ULONG bits);
// Stops the driver, frees the screen and every graphics object.
void StopGraphics();

// ---- what the graphics family uses of the window manager ------------------------------------------------
// pmwin::VisibleRects / ClipsChildren / LayoutGeneration / TopLevelWindows / WindowScreenRect /
// PointerPosition / Hardware* / SetLastError / SetPointerMovedCallback (pmwinint.h), and WinQueryWindow /
// WinSendMsg for presentation parameters. WinGetPS, WinBeginPaint, WinEndPaint and WinReleasePS are the
// window manager's and call CreateWindowPS / SetWindowPSLimit / DestroyWindowPS below.

// ---- presentation spaces for windows -------------------------------------------------------------------------
// A cached PS for a window: origin = the window's lower-left corner on the screen, clip = its visible parts
// (re-read whenever the layout generation changes), intersected with `limit` when given (screen
// coordinates: the update region of WinBeginPaint). The desktop window is clipped like any other window;
// WinGetScreenPS gives the unclipped screen.
HPS CreateWindowPS(HWND hwnd, const std::vector<RECTL> *limit);
// Changes the limit of a window PS (nullptr: none). WinBeginPaint with the PS of a window DC uses it.
bool SetWindowPSLimit(HPS hps, const std::vector<RECTL> *limit);
// The window a PS draws into (0 for memory PSs, HWND_DESKTOP for the screen PS).
HWND WindowOfPS(HPS hps);
// Frees a cached PS (WinReleasePS, WinEndPaint). Also accepts a PS from WinGetScreenPS.
bool DestroyWindowPS(HPS hps);
// The window is gone: its presentation parameters are dropped and its presentation spaces draw nothing.
void WindowDestroyed(HWND hwnd);

// ---- screen operations for the window manager ----------------------------------------------------------------
// Moves the pixels of `source` by (dx, dy); only destination pixels inside `clip` change (clip in screen
// coordinates). Source pixels outside the screen leave their destination unchanged.
void CopyScreenArea(const RECTL &source, LONG dx, LONG dy, const std::vector<RECTL> &clip);
// Fills screen rectangles with a colour (0x00RRGGBB), e.g. for the desktop background.
void FillScreenRects(const std::vector<RECTL> &rects, ULONG rgb);
// An area of the screen changed: the display driver shows it again (every drawing call reports its own).
void ScreenChanged(const RECTL &rect);
// The pointer moved or changed shape: the display driver redraws it.
void PointerChanged();
// The pointer shape currently set (WinSetPointer).
HPOINTER CurrentPointer();

// Colour of a system colour (SYSCLR_*) as 0x00RRGGBB.
ULONG SysColorRGB(LONG sysclr);

// "8.Helv" into size 8 and face "Helv"; false for a malformed name.
bool ParseFontNameSize(const char *text, LONG *points, std::string *face);

}  // namespace pmgpi

#endif
