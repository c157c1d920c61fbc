// The demo desktop of the emulated workstation: background colour, system tray, clock, editor, a window to
// drag and a windowed text session, each an emulated process with its own thread and queue.
#ifndef WORKSTATION_H
#define WORKSTATION_H

#include <os2.h>

#include <string>
#include <vector>

namespace workstation {

// Messages of the tray protocol (posted both ways).
constexpr ULONG kTrayAddIcon = 0x1001;                        // service window -> tray: mp1 = service window
constexpr ULONG kTrayRemoveIcon = 0x1002;                     // service window -> tray: mp1 = service window
constexpr ULONG kTrayIconChanged = 0x1003;                    // service window -> tray: mp1 = service window
constexpr ULONG kTrayDoubleClick = WM_BUTTON1DBLCLK + 0x2000; // tray -> service window
constexpr ULONG kTrayButton2Click = WM_BUTTON2CLICK + 0x2000; // tray -> service window

struct DemoDesktop {
  PID trayPid = 0, clockPid = 0, editorPid = 0, dragPid = 0, textPid = 0;
  HWND tray = 0; // the tray window (answers the DDE initiate)
  HWND clockFrame = 0, clockClient = 0;
  HWND editorFrame = 0, editorClient = 0;
  HWND dragFrame = 0, dragClient = 0;
  HWND textFrame = 0, textClient = 0; // client class "Shield", a windowed text session
};

// Starts the workstation if it is not running, sets the desktop background and starts the programs;
// returns when every program has its windows (false if one did not come up within 10 s; those that did
// keep running). Only one demo desktop runs at a time.
bool StartDemoDesktop(DemoDesktop *out = nullptr);
// Ends the programs (WM_QUIT to each queue) and waits for them. The workstation keeps running.
void StopDemoDesktop();

// What the programs show, for tests and diagnostics.
std::vector<HWND> TrayIcons();               // service windows whose icons the tray shows, in order
bool TrayIconRect(HWND service, RECTL *rcl); // where the tray draws that icon, in screen coordinates
std::string TrayTitle();                     // the frame title the tray shows beside the icons
std::string ClockText();                     // the time the clock shows ("HH:MM:SS")
std::string EditorText();                    // the text typed into the editor
std::string TextSessionText();               // the text session's screen, lines separated by '\n'
std::string TextSessionControls();           // the control characters it received (Ctrl-C as 0x03), in order

} // namespace workstation

#endif
