// OrvSocket: one TCP stream socket with exact-length reads and writes, time-outs and the peer address.
// Every network user of the server goes through it. OrvListenSockets: the listening sockets of one port
// for both address families.
#ifndef ORVSOCKET_H
#define ORVSOCKET_H

#include <os2def.h>
#include <sys/socket.h>

class OrvSocket {
public:
  OrvSocket();
  explicit OrvSocket(int descriptor);  // takes ownership of an open descriptor
  virtual ~OrvSocket();

  // An IPv4 socket; Create(AF_INET6) makes an IPv6 one (Connect changes the family to the address's).
  BOOL Create(int family = AF_INET);
  BOOL Close();
  // Wakes every call blocked on the socket (another thread may be inside one) and shuts both directions;
  // the descriptor stays open until Close or destruction, so the blocked thread never sees it reused.
  BOOL Shutdown();
  // Binds the family's wildcard or loopback address; an IPv6 socket takes IPv4 peers too (dual stack)
  // when dualStack is set and the system allows it, and only IPv6 peers otherwise.
  BOOL Bind(int port, BOOL loopbackOnly, BOOL dualStack = FALSE);
  // Connects to a host name or numeric address (an IPv6 one may stand in brackets), trying each address
  // the name has, of either family, in turn.
  BOOL Connect(const char *host, int port);
  BOOL Listen();
  OrvSocket *Accept();

  // The addresses of a connected socket as numeric text (IPv4 also when it arrived v4-mapped), or
  // "<unavailable>"; they are read when the socket is made, accepted or connected, and stay as they are.
  const char *GetPeerName();
  const char *GetSockName();
  // The first IPv4 address of a name (network byte order), 0 when it has none.
  static ULONG Resolve(const char *name);
  // Whether a host name or numeric address (an IPv6 one may stand in brackets) has an address of either
  // family, as Connect would look it up.
  static BOOL HasAddress(const char *host);
  // 0 when the port can be bound on the wildcard address of each family as a listener binds it, else the
  // system's error number (a port a listener of this machine holds, in either family, cannot). The
  // sockets are closed again without listening, so no one is connected to.
  static int BindError(int port);

  BOOL SetTimeout(ULONG milliseconds);

  int Send(const char *buffer, int length);
  BOOL SendAll(const char *buffer, int length);
  int Read(char *buffer, int length);
  BOOL ReadAll(char *buffer, int length);

  int Descriptor() const { return sock; }

private:
  OrvSocket(const OrvSocket &) = delete;
  OrvSocket &operator=(const OrvSocket &) = delete;

  BOOL Open(int family);
  void ReadNames();

  int sock;
  char peerName[64];
  char sockName[64];
};

// The listening sockets of one port: a dual-stack IPv6 socket (IPv4 peers arrive v4-mapped) where the
// system allows it, else an IPv6 and an IPv4 socket; loopback only binds ::1 and 127.0.0.1. A machine
// without IPv6 gets the IPv4 socket alone and one log line.
class OrvListenSockets {
public:
  enum { kMax = 2 };
  OrvListenSockets();
  // Binds and listens on every family; FALSE with the system's error number in Error() when the port
  // cannot be had.
  BOOL Open(int port, BOOL loopbackOnly);
  int Count() const { return count; }
  OrvSocket *At(int i) { return &socks[i]; }
  int Error() const { return error; }
  // Wakes the threads blocked in Accept; the descriptors stay open until Close.
  void Shutdown();
  void Close();

private:
  OrvSocket socks[kMax];
  int count;
  int error;
};

// The machine's host name; false when it cannot be read or is exactly "localhost".
BOOL GetHostName(char *buffer, int size);

#endif
