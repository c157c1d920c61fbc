// orvNetHost: what the RFB listener and the HTTP server ask of the server they serve (the server
// object implements it; the network tests implement their own).
#ifndef ORVNETHOST_H
#define ORVNETHOST_H

#include <os2def.h>

class OrvSocket;
class OrvStream;

class orvNetHost {
public:
  virtual ~orvNetHost() = default;

  // Takes an accepted connection (and the socket's ownership, also on failure); the identifier or -1.
  virtual short AddClient(OrvSocket *socket, BOOL authenticated, BOOL shared) = 0;
  // The same for a connection that is already a stream (a WebSocket upgraded by the HTTP server); the
  // stream's ownership passes likewise.
  virtual short AddClient(OrvStream *stream, BOOL authenticated, BOOL shared) = 0;
  // Whether the HTTP server upgrades requests to WebSocket connections (the browser viewer).
  virtual BOOL WebSocketsEnabled() = 0;
  // Whether the listeners bind to the loopback interface only.
  virtual BOOL LoopbackOnly() = 0;
  // For the applet page: whether RFB connections are taken, the framebuffer (0, 0, 0 when unknown) and the
  // RFB port.
  virtual BOOL IsListening() = 0;
  virtual void GetScreenInfo(int &width, int &height, int &depth) = 0;
  virtual int GetPort() = 0;
};

#endif
