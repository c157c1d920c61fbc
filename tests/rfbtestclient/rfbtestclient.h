// A small RFB 3.3 client for the tests, written from the wire layouts: handshake, the client messages and
// a reader of server messages that decodes FramebufferUpdate rectangles into a framebuffer in the
// client's pixel format (with the encoder tests' WireDecoder).
#ifndef TESTS_RFBTESTCLIENT_H
#define TESTS_RFBTESTCLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixelformat.h"
#include "wiredecode.h"

struct ssl_st;
struct ssl_ctx_st;

class RfbTestClient {
public:
  // What one server message was.
  enum MessageType { MsgNone = -1, MsgUpdate = 0, MsgColourMap = 1, MsgBell = 2, MsgCutText = 3 };
  struct Rect {
    int x, y, w, h;
    int32_t encoding;
    int srcX, srcY;  // CopyRect only
  };

  RfbTestClient();
  ~RfbTestClient();
  RfbTestClient(const RfbTestClient &) = delete;
  RfbTestClient &operator=(const RfbTestClient &) = delete;

  // Connects to host:port (an IPv4 or IPv6 address); false on failure. Every later read waits at most
  // timeoutMs.
  bool Connect(int port, const char *host = "127.0.0.1", int timeoutMs = 10000);
  // Connects to an HTTP port and opens a WebSocket on the path, offering the subprotocol "binary"; later
  // reads and writes carry RFB in binary frames (each write one masked frame). False when the answer is not
  // 101; the answer's head is kept in upgradeAnswer either way.
  bool ConnectWebSocket(int port, const char *path = "/websocket", const char *host = "127.0.0.1",
                        int timeoutMs = 10000);
  std::string upgradeAnswer;
  // WebSocket frames read and close status the server sent (0 while it sent none).
  int framesRead = 0;
  int closeStatus = 0;
  void Close();
  // Half-closes nothing: just stops using the socket (for "stops reading" tests the socket stays open).
  int Descriptor() const { return fd; }
  void SetTimeout(int ms) { timeoutMs = ms; }
  // Local address to connect from, such as another 127.x address (empty: the system's choice).
  std::string source;

  // Runs the client side of a TLS handshake on the connection with OpenSSL; every later read and write goes
  // through it. Anonymous: the anonymous Diffie-Hellman suites at TLS 1.2; else the server's certificate
  // must verify against caFile for host. False with OpenSSL's reason (the verify result for a
  // certificate) in error.
  bool StartTls(bool anonymous, const std::string &caFile, const std::string &host, std::string &error);
  std::string tlsVersion, tlsCipher;  // of the session StartTls made
  // When set, every byte that crosses the socket (either way, TLS records as they are) is appended here.
  std::string *capture = nullptr;

  // Exact reads and writes; false on error, end of stream or time-out.
  bool Read(void *buffer, size_t length);
  bool Write(const void *buffer, size_t length);
  // True when the server closed the connection (reads end of stream) within the wait.
  bool WaitClosed(int ms);

  // Handshake pieces.
  bool ReadVersion(std::string &version);
  bool SendVersion(const char *version = "RFB 003.003\n");
  // Reads the security type; for type 0 also the reason.
  bool ReadSecurity(uint32_t &type, std::string &reason);
  bool ReadChallenge(uint8_t challenge[16]);
  bool SendResponse(const uint8_t challenge[16], const char *password);
  bool ReadResult(uint32_t &result);
  bool SendClientInit(bool shared);
  bool ReadServerInit();

  // The whole handshake with the given password (ignored for type 1); false on any failure, with the
  // security type and reason left in lastType/lastReason.
  bool Handshake(const char *password = nullptr, bool shared = true);

  // The 3.8 handshake through the TLS type with the given subtype (257 or 258 anonymous, 260 or 261 with
  // the certificate verified against caFile for host), the challenge inside it answered with password.
  bool HandshakeTls(uint32_t subtype, const std::string &caFile = "", const std::string &host = "",
                    const char *password = nullptr, bool shared = true);

  // Client messages.
  bool SetPixelFormat(const PixelFormat &format);
  bool SetEncodings(const std::vector<int32_t> &encodings);
  bool RequestUpdate(bool incremental, int x, int y, int w, int h);
  bool RequestFull(bool incremental) { return RequestUpdate(incremental, 0, 0, width, height); }
  bool KeyEvent(uint32_t keysym, bool down);
  bool PointerEvent(uint8_t mask, int x, int y);
  bool CutText(const std::string &text);

  // Reads one server message; decodes an update into frame. MsgNone on failure or time-out.
  MessageType ReadMessage();
  // Reads messages until an update arrives (skipping others, keeping their data); false on time-out.
  bool ReadUpdate();
  // True when no message starts within ms.
  bool NothingWithin(int ms);

  // Pixel of the client framebuffer as a 32-bit value in the client format.
  uint32_t PixelAt(int x, int y) const;

  // Server description.
  int width = 0, height = 0;
  PixelFormat serverFormat{};
  std::string desktopName;
  // Current client format (the server's until SetPixelFormat).
  PixelFormat format{};

  // Results of the last messages.
  uint32_t lastType = 0;
  std::string lastReason;
  std::vector<Rect> lastRects;  // rectangles of the last update, in order
  std::string lastCutText;
  std::vector<uint16_t> colourMap;  // r, g, b triples of the last colour map
  int updates = 0;
  // The last rich-cursor rectangle (-239): hot spot, size, pixels in the client format, then the mask;
  // count of them received.
  struct Cursor {
    int hotX = 0, hotY = 0, w = 0, h = 0;
    std::vector<uint8_t> pixels, mask;
    int count = 0;
  } cursor;
  // The last pointer position (-232) and how many came. A desktop size (-223) sets width and height
  // and starts the frame over.
  int pointerX = 0, pointerY = 0, pointerMoves = 0;
  // Off: updates are read by their framing only, not decoded (for benchmarks).
  bool decode = true;
  size_t lastBytes = 0;  // wire bytes of the last update
  std::unique_ptr<WireDecoder> decoder;

private:
  bool WaitReadable(int ms);
  bool ReadUpdateBody();
  bool TakeTight(const Rect &r, const std::function<uint8_t *(size_t)> &take);
  bool RawRead(void *buffer, size_t length);
  bool RawWrite(const void *buffer, size_t length);
  bool ReadFrame();

  int fd = -1;
  ssl_st *ssl = nullptr;
  ssl_ctx_st *sslContext = nullptr;
  bool websocket = false;
  std::vector<uint8_t> wsData;  // payload bytes not yet read
  size_t wsAt = 0;
  int timeoutMs = 10000;
};

// The server's 32-bit true-colour layout: red 16, green 8, blue 0, little-endian.
PixelFormat TestFormat32();
// 16 bits 5-6-5, little-endian.
PixelFormat TestFormat16();
// 8 bits 3-3-2 true colour.
PixelFormat TestFormat8();

#endif
