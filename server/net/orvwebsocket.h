// RFB over WebSocket: the opening handshake a browser sends to the HTTP listener, the frame codec, and a
// byte stream that carries RFB in binary messages over a lower stream. Message boundaries carry no meaning:
// RFB bytes may span frames in either direction, and every write goes out as one frame.
#ifndef ORVWEBSOCKET_H
#define ORVWEBSOCKET_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "orvstream.h"

namespace orvws {

// Close status codes used here.
enum Status : uint16_t {
  kNormal = 1000,
  kGoingAway = 1001,
  kProtocolError = 1002,
  kUnsupportedData = 1003,
  kNoStatus = 1005,  // a close frame without a status; never sent
  kTooBig = 1009,
};

// The largest frame payload a client may declare.
constexpr uint64_t kMaxPayload = 16u * 1024u * 1024u;

// ---- Opening handshake ----

enum class Upgrade {
  kNone,       // a plain HTTP request: no sign of a WebSocket upgrade
  kValid,      // a complete, well-formed version 13 upgrade
  kMalformed,  // an upgrade attempt with something missing or wrong: answer 400 and close
};

struct Handshake {
  std::string path;     // the request target up to any '?'
  std::string key;      // Sec-WebSocket-Key as sent
  bool binary = false;  // the client offers the subprotocol "binary"
};

// Reads a request head: the request line and the header lines (LF or CR LF endings), without the empty
// line that ends them. Fills out for kValid.
Upgrade ParseHandshake(const char *head, size_t length, Handshake *out);

// Sec-WebSocket-Accept for a key: base64 of SHA-1 over the key and the protocol's fixed GUID.
std::string AcceptKey(const std::string &key);

// The 101 answer for a valid handshake, naming "binary" when the client offered it.
std::string SwitchingProtocols(const Handshake &handshake);

// The answer to a malformed upgrade (it also names the one version spoken here).
extern const char kBadRequest[];

// ---- Frames ----

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// Writes the header of an unmasked server frame with FIN set; returns its size (2, 4 or 10 bytes).
size_t ServerFrameHeader(uint8_t out[10], Opcode opcode, uint64_t payloadLength);

// Parses client frames incrementally. Payload bytes of binary messages are unmasked in place and handed
// out as they arrive, however the frames were cut; control frames (which may come between the fragments of
// a message) are handed out whole.
class FrameParser {
public:
  enum Kind {
    kNeedMore,  // everything given was taken; nothing to report yet
    kData,      // data bytes of a binary message, unmasked in place in the caller's buffer
    kPing,      // a ping and its payload (to be answered with a pong of the same payload)
    kPong,
    kClose,  // the peer's close; status is its code (kNoStatus when it sent none)
    kFail,   // the peer broke the protocol; status is the code to close with
  };
  struct Event {
    Kind kind = kNeedMore;
    const uint8_t *data = nullptr;
    size_t size = 0;
    uint16_t status = 0;
  };

  explicit FrameParser(uint64_t maxPayload = kMaxPayload) : maxPayload(maxPayload) {}

  // Takes bytes from in[0, length) until the first event; returns how many were taken. After kClose or
  // kFail the parser takes nothing more and reports the same event again.
  size_t Parse(uint8_t *in, size_t length, Event *event);

private:
  Event Fail(uint16_t status);
  bool HeaderComplete(Event *event);

  uint64_t maxPayload;
  uint8_t header[14] = {};
  size_t headerHave = 0;
  bool inPayload = false;
  uint8_t opcode = 0;
  bool fin = false;
  uint8_t mask[4] = {};
  uint64_t remaining = 0;    // payload bytes of the current frame still to come
  uint64_t maskOffset = 0;   // payload bytes of the current frame already unmasked
  bool messageOpen = false;  // a fragmented binary message waits for its continuation
  uint8_t control[125] = {};
  size_t controlHave = 0;
  bool ended = false;
  Event endEvent;
};

}  // namespace orvws

// A stream of RFB bytes carried in binary WebSocket messages over a lower stream, which it owns. One
// thread reads while another writes: reads answer pings and closes themselves, and every frame is written
// under a lock, so a pong never lands inside an update.
class OrvWebSocketStream : public OrvStream {
public:
  // pending: bytes the handshake reader took from the connection beyond the request head.
  OrvWebSocketStream(OrvStream *lower, const char *pending = nullptr, size_t pendingLength = 0);
  ~OrvWebSocketStream() override;

  BOOL ReadAll(char *buffer, int length) override;
  int ReadSome(char *buffer, int length) override;
  // One binary frame for the whole buffer.
  BOOL SendAll(const char *buffer, int length) override;
  // One binary frame for both pieces.
  BOOL SendAll2(const char *first, int firstLength, const char *second, int secondLength) override;
  // One binary frame for all the pieces, its header gathered in front of them.
  BOOL SendGather(const OrvPiece *pieces, int count) override;
  BOOL SetTimeout(ULONG milliseconds) override { return lower->SetTimeout(milliseconds); }
  BOOL Shutdown() override { return lower->Shutdown(); }
  // Sends a normal close first when the connection is still open both ways.
  BOOL Close() override;
  const char *GetPeerName() override { return lower->GetPeerName(); }
  const char *GetSockName() override { return lower->GetSockName(); }
  int Descriptor() override { return lower->Descriptor(); }

  // Sends a close frame with the status, once; later writes fail.
  BOOL SendClose(uint16_t status);

  // Frames written so far (for the benchmarks and tests).
  unsigned long FramesSent() const { return framesSent; }

private:
  OrvWebSocketStream(const OrvWebSocketStream &) = delete;
  OrvWebSocketStream &operator=(const OrvWebSocketStream &) = delete;

  // Makes data bytes available in [dataAt, dataAt + dataLeft); false when the stream has ended.
  bool Fill();
  BOOL SendFrame(orvws::Opcode opcode, const char *first, size_t firstLength, const char *second,
                 size_t secondLength);

  OrvStream *lower;
  orvws::FrameParser parser;
  static constexpr size_t kBufferSize = 64 * 1024;
  uint8_t *buffer;
  size_t bufferStart = 0;  // unparsed bytes are [bufferStart, bufferEnd)
  size_t bufferEnd = 0;
  const uint8_t *dataAt = nullptr;
  size_t dataLeft = 0;
  std::atomic<bool> readEnded{false};  // read by Close on another thread

  std::mutex sendLock;  // one frame at a time; guards closeSent and framesSent
  bool closeSent = false;
  unsigned long framesSent = 0;
};

#endif
