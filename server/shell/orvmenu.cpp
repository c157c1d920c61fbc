// The service window: tray icon and menu, and the commands of a second start.
#include "orvmenu.h"

#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "orvabout.h"
#include "orvconnect.h"
#include "orvex.h"
#include "orvhooks.h"
#include "orvlog.h"
#include "orvserver.h"

namespace {

std::atomic<HWND> g_trayWindow{0};
std::atomic<HPOINTER> g_linkPointer{0};

// Appends text within the space left; the buffer stays terminated.
void Append(char *buffer, size_t size, const char *text) {
  const size_t used = strlen(buffer);
  if (used + 1 >= size) return;
  snprintf(buffer + used, size - used, "%s", text);
}

// The server could not start listening (or serving HTTP): the box on the desktop says so, with the
// port and the system's reason, once for each failed attempt.
void ListenFailureBox(bool http, int port, int error) {
  char text[512];
  const char *reason = error != 0 ? strerror(error) : "unknown error";
  if (http)
    snprintf(text, sizeof(text),
             "ORVEX cannot serve the Java viewer on TCP port %d: %s.\nViewers can still connect on port %d.", port,
             reason, port + orvServer::kHTTPPortOffset);
  else if (port == 0)
    snprintf(text, sizeof(text), "ORVEX found no free display to listen on (TCP ports %d to %d).",
             orvServer::kBasePort, orvServer::kBasePort + orvServer::kMaxDisplays - 1);
  else
    snprintf(text, sizeof(text),
             "ORVEX cannot listen for viewers on TCP port %d: %s.\nNo viewer can connect. Choose another port, or "
             "automatic port selection, in the properties dialog.",
             port, reason);
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "ORVEX Error", 10001, MB_OK | MB_ERROR | MB_MOVEABLE);
}

}  // namespace

HWND orvMenu::TrayWindow() { return g_trayWindow; }

HPOINTER orvMenu::LinkPointer() { return g_linkPointer; }

void orvMenu::AddressList(char *buffer, size_t size) {
  if (size == 0) return;
  buffer[0] = '\0';
  char host[256];
  if (gethostname(host, sizeof(host)) != 0) {
    Append(buffer, size, "Host name unavailable");
    return;
  }
  host[sizeof(host) - 1] = '\0';
  struct hostent *entry = gethostbyname(host);
  if (entry == nullptr || entry->h_addr_list == nullptr || entry->h_addr_list[0] == nullptr ||
      entry->h_length <= 0) {
    Append(buffer, size, "IP address unavailable");
    return;
  }
  for (int i = 0; entry->h_addr_list[i] != nullptr; i++) {
    if (i > 0) Append(buffer, size, ", ");
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(entry->h_addr_list[i]);
    for (int b = 0; b < entry->h_length; b++) {
      char part[8];
      snprintf(part, sizeof(part), b + 1 < entry->h_length ? "%d." : "%d", bytes[b]);
      Append(buffer, size, part);
    }
  }
}

orvMenu::orvMenu(orvServer *theServer)
    : server(theServer), serviceWindow(0), menu(0), idleIcon(0), connectedIcon(0) {
  HAB hab = MainAnchorBlock();
  WinRegisterClass(hab, ORV_TRAY_CLASS, WindowProc, 0, sizeof(PVOID));
  ULONG flags = FCF_TITLEBAR;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &flags, ORV_TRAY_CLASS, "", 0, 0, 0, &client);
  if (frame == 0 || client == 0) {
    orvlog.Print(0, "orvmenu : unable to WinCreateStdWindow:%x\n", (unsigned)WinGetLastError(hab));
    WinPostQueueMsg(MainQueue(), WM_QUIT, 0, 0);
    return;
  }
  WinStartTimer(hab, client, 1, 5000);
  WinSetWindowPtr(client, QWL_USER, this);
  serviceWindow = client;
  server->AddNotifyWindow(client);

  if (!settings.Init(server)) {
    orvlog.Print(0, "orvmenu : unable to initialise Properties dialog\n");
    WinPostQueueMsg(MainQueue(), WM_QUIT, 0, 0);
    return;
  }

  idleIcon = WinLoadPointer(HWND_DESKTOP, 0, 1);
  connectedIcon = WinLoadPointer(HWND_DESKTOP, 0, 2);
  WinSendMsg(frame, WM_SETICON, MPFROMLONG(idleIcon), 0);

  char title[255] = "ORVEX: ";
  char list[248];
  AddressList(list, sizeof(list));
  Append(title, sizeof(title), list);
  WinSetWindowText(frame, title);

  menu = WinLoadMenu(client, 0, 10);

  WinDdeInitiate(client, "SystrayServer", "TRAY", nullptr);
}

orvMenu::~orvMenu() {
  // Attempts still connecting must not reach the server, which goes after this object.
  EndOutgoingConnections();
  if (serviceWindow != 0) {
    HWND tray = g_trayWindow.exchange(0);
    if (tray != 0) WinPostMsg(tray, OrvTrayRemoveIcon, MPFROMHWND(serviceWindow), 0);
    server->RemoveNotifyWindow(serviceWindow);
    WinStopTimer(MainAnchorBlock(), serviceWindow, 1);
    WinSetWindowPtr(serviceWindow, QWL_USER, nullptr);
  }
  if (idleIcon) WinDestroyPointer(idleIcon);
  if (connectedIcon) WinDestroyPointer(connectedIcon);
}

void orvMenu::RefreshIcon() {
  HPOINTER icon = server->CountAuthClients() != 0 ? connectedIcon : idleIcon;
  WinSendMsg(WinQueryWindow(serviceWindow, QW_PARENT), WM_SETICON, MPFROMLONG(icon), 0);
  HWND tray = g_trayWindow;
  if (tray != 0) WinPostMsg(tray, OrvTrayIconChanged, MPFROMHWND(serviceWindow), 0);
}

void orvMenu::Command(USHORT command, MPARAM mp2) {
  switch (command) {
    case OrvCmdProperties:
      settings.Show(TRUE);
      break;
    case OrvCmdAddClient:
      (new orvConnDialog(server))->DoDialog();
      break;
    case OrvCmdConnectTo:
      (new addClntThrdM(server, (ULONG)LONGFROMMP(mp2)))->start();
      break;
    case OrvCmdConnectText: {
      // The text was checked by the second start; it is parsed again here, as it comes from outside.
      char text[kOrvConnectTextMax + 1];
      char host[256];
      int port = 0;
      if (TakeConnectText((ULONG)LONGFROMMP(mp2), text, sizeof(text)) &&
          orvConnDialog::ParseHost(text, host, sizeof(host), &port) && port > 0 && port <= 65535)
        (new addClntThrdM(server, host, port))->start();
      break;
    }
    case OrvCmdKillClients:
      server->KillAuthClients();
      break;
    case OrvCmdAbout:
      g_linkPointer = WinLoadPointer(HWND_DESKTOP, 0, 3);
      WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, AboutDialogProc, 0, 20, nullptr);
      {
        HPOINTER pointer = g_linkPointer.exchange(0);
        if (pointer) WinDestroyPointer(pointer);
      }
      break;
    case OrvCmdClose:
      WinPostMsg(WinQueryWindow(serviceWindow, QW_PARENT), WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

MRESULT EXPENTRY orvMenu::WindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  orvMenu *self = static_cast<orvMenu *>(WinQueryWindowPtr(hwnd, QWL_USER));
  if (self == nullptr) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  switch (msg) {
    case WM_DDE_INITIATEACK: {
      HWND tray = HWNDFROMMP(mp1);
      HWND expected = 0;
      // The tray is learned once, from the first answer.
      if (tray != 0 && g_trayWindow.compare_exchange_strong(expected, tray))
        WinPostMsg(tray, OrvTrayAddIcon, MPFROMHWND(hwnd), 0);
      return (MRESULT)1;
    }
    case WM_TIMER:
      self->RefreshIcon();
      break;
    case orvServer::NotifyClientAuthenticated:
    case orvServer::NotifyClientRemoved:
      self->RefreshIcon();
      return 0;
    case orvServer::NotifyListenFailed:
    case orvServer::NotifyHTTPFailed:
      ListenFailureBox(msg == orvServer::NotifyHTTPFailed, (int)LONGFROMMP(mp1), (int)LONGFROMMP(mp2));
      return 0;
    case OrvTrayDoubleClick:
      WinPostMsg(hwnd, WM_COMMAND, MPFROMSHORT(OrvCmdProperties), 0);
      return (MRESULT)1;
    case OrvTrayButton2Click: {
      POINTL pos;
      WinQueryPointerPos(HWND_DESKTOP, &pos);
      WinMapWindowPoints(HWND_DESKTOP, hwnd, &pos, 1);
      WinPopupMenu(hwnd, hwnd, self->menu, pos.x, pos.y, 0,
                   PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
      return (MRESULT)1;
    }
    case WM_COMMAND:
      self->Command(SHORT1FROMMP(mp1), mp2);
      return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}
