// Outgoing connections to a viewer that listens: the Add New Client dialog and the two connection threads.
#ifndef ORVCONNECT_H
#define ORVCONNECT_H

#define INCL_WIN
#include <os2.h>
#include <omnithread.h>

#include <string>

class orvServer;

// Port of a listening viewer: this plus the display number.
#define ORV_LISTENING_VIEWER_PORT 5500

class orvConnDialog {
public:
  enum { DialogId = 27, HostField = 127 };

  explicit orvConnDialog(orvServer *server);
  virtual ~orvConnDialog();
  // Runs dialog 27 modally and deletes the object afterwards.
  void DoDialog();
  // The dialog while it is open (for tests), else 0.
  static HWND OpenDialog();

  // Parses "host", "host:display" (0 to 99), "host:port" or "host::port", where the host may be an IPv6
  // address in brackets ("[::1]:1"); false when there is no host or the text is malformed.
  static BOOL ParseHost(const char *text, char *host, size_t hostSize, int *port);

private:
  static MRESULT EXPENTRY DialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  orvServer *server;
};

// Called before the server that the running attempts hand their sockets to goes away: an attempt that
// connects later drops its socket instead of reaching a deleted server.
void EndOutgoingConnections();

// Connects to a host name or dotted address and port; reports a failure in a message box.
class addClntThrdCD : public omni_thread {
public:
  addClntThrdCD(orvServer *server, const char *host, int port);
  ~addClntThrdCD() override;

private:
  void run(void *) override;
  orvServer *server;
  char *host;
  int port;
  unsigned generation;
};

// The connections a second start asks for: to an IPv4 address (network byte order) at port 5500, or to
// a host name or numeric address of either family and a port, trying each address in turn. A failure is
// only logged.
class addClntThrdM : public omni_thread {
public:
  addClntThrdM(orvServer *server, ULONG address);
  addClntThrdM(orvServer *server, const char *host, int port);

private:
  void run(void *) override;
  orvServer *server;
  std::string host;
  int port;
  unsigned generation;
};

#endif
