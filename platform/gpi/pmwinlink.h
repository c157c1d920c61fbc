// The window manager's inner interface as the graphics family uses it. The references are weak, so the
// graphics family also works (as one full-screen surface) in programs and tests that run without windows.
#ifndef PMWINLINK_H
#define PMWINLINK_H

#include "pmwinint.h"

namespace pmwin {
bool WindowScreenRect(HWND hwnd, RECTL *out) __attribute__((weak));
bool VisibleRects(HWND hwnd, bool clipChildren, std::vector<RECTL> *out) __attribute__((weak));
bool ClipsChildren(HWND hwnd) __attribute__((weak));
uint64_t LayoutGeneration() __attribute__((weak));
std::vector<HWND> TopLevelWindows() __attribute__((weak));
HWND DesktopWindow() __attribute__((weak));
HWND Resolve(HWND hwnd) __attribute__((weak));
void HardwarePointer(LONG x, LONG y) __attribute__((weak));
void HardwareButton(int button, bool down) __attribute__((weak));
void HardwareKey(USHORT scan, USHORT vkey, USHORT ch, bool up, bool repeat) __attribute__((weak));
POINTL PointerPosition() __attribute__((weak));
void SetPointerMovedCallback(std::function<void(LONG x, LONG y)> cb) __attribute__((weak));
void SetLastError(ERRORID err) __attribute__((weak));
}  // namespace pmwin

extern "C" {
HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd) __attribute__((weak));
MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) __attribute__((weak));
BOOL APIENTRY WinIsWindowVisible(HWND hwnd) __attribute__((weak));
BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) __attribute__((weak));
BOOL Os2EmuQueryConfig(PCSZ pszName, PSZ pszBuffer, ULONG cbBuffer) __attribute__((weak));
BOOL Os2EmuSetConfig(PCSZ pszName, PCSZ pszValue) __attribute__((weak));
BOOL Os2EmuIsRunning(void) __attribute__((weak));
}

#endif
