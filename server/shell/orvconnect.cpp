// Outgoing connections: the Add New Client dialog and the threads that connect to listening viewers.
#include "orvconnect.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <mutex>

#include "hosttext.h"
#include "orvlog.h"
#include "orvserver.h"
#include "orvsocket.h"

namespace {

const ULONG kBoxId = 10001;
std::atomic<HWND> g_openDialog{0};

// Attempts belong to the server of their generation; EndOutgoingConnections starts a new one. The lock is
// held while a socket is handed over, so that the end waits for a hand-over in progress.
std::mutex g_handOverLock;
unsigned g_generation = 0;

unsigned CurrentGeneration() {
  std::lock_guard<std::mutex> l(g_handOverLock);
  return g_generation;
}

// Gives the connected socket to the server if that server still exists; false when it is gone.
bool HandOver(orvServer *server, OrvSocket *socket, unsigned generation) {
  std::lock_guard<std::mutex> l(g_handOverLock);
  if (generation != g_generation) return false;
  server->AddClient(socket, TRUE, TRUE);
  return true;
}

void OutgoingBox(const char *text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "Outgoing Connection", kBoxId, MB_OK | MB_WARNING);
}

}  // namespace

void EndOutgoingConnections() {
  std::lock_guard<std::mutex> l(g_handOverLock);
  g_generation++;
}

orvConnDialog::orvConnDialog(orvServer *theServer) : server(theServer) {}

orvConnDialog::~orvConnDialog() {}

HWND orvConnDialog::OpenDialog() { return g_openDialog; }

void orvConnDialog::DoDialog() {
  WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, DialogProc, 0, DialogId, this);
  delete this;
}

BOOL orvConnDialog::ParseHost(const char *text, char *host, size_t hostSize, int *port) {
  if (hostSize < 256) return FALSE;
  host[0] = '\0';
  rfbwire::HostText split;
  const bool bracketed = text[0] == '[';
  if (bracketed || strstr(text, "::") != nullptr) {
    // "[address]", "[address]:display", "[address]::port" and "host::port".
    if (!rfbwire::SplitHostText(text, split) || split.host.size() >= hostSize) return FALSE;
    const long number = split.suffix == rfbwire::HostText::None ? 0 : rfbwire::SuffixNumber(split.number);
    if (number < 0) return FALSE;
    snprintf(host, hostSize, "%s", split.host.c_str());
    *port = ORV_LISTENING_VIEWER_PORT;
    if (split.suffix == rfbwire::HostText::Double) *port = (int)number;
    if (split.suffix == rfbwire::HostText::Single)
      *port = number <= 99 ? (int)number + ORV_LISTENING_VIEWER_PORT : (int)number;
    return TRUE;
  }
  unsigned number = 0;
  const int parsed = sscanf(text, "%255[^:]:%u", host, &number);
  if (parsed < 1) return FALSE;
  *port = ORV_LISTENING_VIEWER_PORT;
  if (parsed == 2) *port = number <= 99 ? (int)number + ORV_LISTENING_VIEWER_PORT : (int)number;
  return TRUE;
}

MRESULT EXPENTRY orvConnDialog::DialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  switch (msg) {
    case WM_INITDLG:
      WinSetWindowPtr(hwnd, QWL_USER, PVOIDFROMMP(mp2));
      WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, HostField));
      WinSendDlgItemMsg(hwnd, HostField, EM_SETTEXTLIMIT, MPFROMSHORT(256), 0);
      g_openDialog = hwnd;
      return (MRESULT)TRUE;  // the focus is set
    case WM_COMMAND: {
      orvConnDialog *self = static_cast<orvConnDialog *>(WinQueryWindowPtr(hwnd, QWL_USER));
      const USHORT id = SHORT1FROMMP(mp1);
      if (id == DID_CANCEL) {
        WinDismissDlg(hwnd, DID_CANCEL);
        return 0;
      }
      if (id == DID_OK && self != nullptr) {
        char text[257];
        memset(text, 0, sizeof(text));
        WinQueryDlgItemText(hwnd, HostField, sizeof(text), text);
        text[256] = '\0';
        char host[256];
        int port = 0;
        if (!ParseHost(text, host, sizeof(host), &port)) {
          OutgoingBox("Unable to process specified hostname and display/port");
          return 0;
        }
        // Ports that cannot exist are refused here rather than wrapped by the network layer.
        if (port <= 0 || port > 65535) {
          OutgoingBox("Unable to process specified hostname and display/port");
          return 0;
        }
        (new addClntThrdCD(self->server, host, port))->start();
        WinDismissDlg(hwnd, DID_OK);
        return 0;
      }
      return 0;
    }
    case WM_DESTROY:
      if (g_openDialog == hwnd) g_openDialog = 0;
      break;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// The failed attempt in the log at its default level, with the system's reason (errno right after the
// failed connect; a name that did not resolve leaves none that applies).
static void LogFailure(const char *host, int port, int error) {
  orvlog.Print(0, "orvconnect : failed to connect to listening viewer %s port %d: %s\n", host ? host : "", port,
               error != 0 ? strerror(error) : "host not found");
}

addClntThrdCD::addClntThrdCD(orvServer *theServer, const char *theHost, int thePort)
    : server(theServer), host(strdup(theHost ? theHost : "")), port(thePort), generation(CurrentGeneration()) {}

addClntThrdCD::~addClntThrdCD() { free(host); }

void addClntThrdCD::run(void *) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  OrvSocket *socket = new OrvSocket;
  errno = 0;
  if (host != nullptr && socket->Create() && socket->Connect(host, port)) {
    orvlog.Print(1, "orvconnect : connected to listening viewer %s port %d\n", host, port);
    if (!HandOver(server, socket, generation)) delete socket;
  } else {
    LogFailure(host, port, errno);
    delete socket;
    if (generation == CurrentGeneration()) OutgoingBox("Failed to connect to listening viewer");
  }
  if (hmq) WinDestroyMsgQueue(hmq);
  if (hab) WinTerminate(hab);
}

namespace {

std::string DottedText(ULONG address) {
  struct in_addr in;
  in.s_addr = address;
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &in, text, sizeof(text)) != nullptr ? text : "";
}

}  // namespace

addClntThrdM::addClntThrdM(orvServer *theServer, ULONG theAddress)
    : server(theServer),
      host(DottedText(theAddress)),
      port(ORV_LISTENING_VIEWER_PORT),
      generation(CurrentGeneration()) {}

addClntThrdM::addClntThrdM(orvServer *theServer, const char *theHost, int thePort)
    : server(theServer), host(theHost ? theHost : ""), port(thePort), generation(CurrentGeneration()) {}

void addClntThrdM::run(void *) {
  if (host.empty()) return;
  OrvSocket *socket = new OrvSocket;
  errno = 0;
  if (socket->Create() && socket->Connect(host.c_str(), port)) {
    orvlog.Print(1, "orvconnect : connected to listening viewer %s port %d\n", host.c_str(), port);
    if (!HandOver(server, socket, generation)) delete socket;
  } else {
    LogFailure(host.c_str(), port, errno);
    delete socket;
  }
}
