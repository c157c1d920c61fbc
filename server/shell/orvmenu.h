// orvMenu: the server's service window. An invisible frame whose client window takes the commands of a
// second start, shows the server's icon in the system tray (when a tray program answers) with a pop-up
// menu, and owns the settings store.
#ifndef ORVMENU_H
#define ORVMENU_H

#define INCL_WIN
#include <os2.h>

#include "orvproperties.h"

class orvServer;

// Messages of the tray protocol.
enum {
  OrvTrayAddIcon = 0x1001,
  OrvTrayRemoveIcon = 0x1002,
  OrvTrayIconChanged = 0x1003,
  OrvTrayDoubleClick = WM_BUTTON1DBLCLK + 0x2000,
  OrvTrayButton2Click = WM_BUTTON2CLICK + 0x2000
};

#define ORV_TRAY_CLASS "ORVEX.Tray.Icon"

class orvMenu {
public:
  explicit orvMenu(orvServer *server);
  virtual ~orvMenu();

  // The client window of the frame; 0 when construction failed.
  HWND ServiceWindow() const { return serviceWindow; }
  HWND Menu() const { return menu; }
  HPOINTER IdleIcon() const { return idleIcon; }
  HPOINTER ConnectedIcon() const { return connectedIcon; }
  orvProperties &Settings() { return settings; }

  // The tray window (0 until a tray answered).
  static HWND TrayWindow();
  // The pointer the About box shows over its links (valid while the box is open).
  static HPOINTER LinkPointer();
  // Fills buffer with the host's addresses ("10.0.0.5, 192.168.1.2") or a text saying why there are none.
  static void AddressList(char *buffer, size_t size);

private:
  static MRESULT EXPENTRY WindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  void RefreshIcon();
  void Command(USHORT command, MPARAM mp2);

  orvServer *server;
  orvProperties settings;
  HWND serviceWindow;
  HWND menu;
  HPOINTER idleIcon;
  HPOINTER connectedIcon;
};

#endif
