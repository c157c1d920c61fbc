// OrvStream: the byte stream one RFB connection reads and writes. A plain TCP socket is one (ORVEX's
// OrvSocketStream, Glimra's descriptor stream); the WebSocket framing and TLS (orvtls.h) are others, laid
// over a lower stream, so that the protocol code never knows which it runs on.
#ifndef ORVSTREAM_H
#define ORVSTREAM_H

#include <os2def.h>

class OrvStream {
public:
  virtual ~OrvStream();

  // Exactly length bytes, or false (peer closed, error, time-out).
  virtual BOOL ReadAll(char *buffer, int length) = 0;
  // What one receive gives, at least 1 and at most length bytes; 0 when the peer closed, -1 on an error or
  // time-out.
  virtual int ReadSome(char *buffer, int length) = 0;
  // All length bytes, or false.
  virtual BOOL SendAll(const char *buffer, int length) = 0;
  // Two pieces written as one: the framing layers put their header in front of a payload without copying it.
  virtual BOOL SendAll2(const char *first, int firstLength, const char *second, int secondLength);

  virtual BOOL SetTimeout(ULONG milliseconds) = 0;
  // Wakes a thread blocked in a read or write; the stream stays open until Close or destruction.
  virtual BOOL Shutdown() = 0;
  virtual BOOL Close() = 0;

  // Dotted addresses of the two ends; the text is valid until the next such call on this thread.
  virtual const char *GetPeerName() = 0;
  virtual const char *GetSockName() = 0;

  // The descriptor of the TCP socket at the bottom of the stack (for waiting on it).
  virtual int Descriptor() = 0;
};

#endif
