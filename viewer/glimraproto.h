// Glimra's side of RFB 3.3, 3.7 and 3.8: the server address, the network thread's work (connect, version exchange,
// authentication, initialisation, server messages) and the client messages that the main thread sends.
// Every message is written whole under one lock, so the two threads' writes never interleave.
#ifndef GLIMRAPROTO_H
#define GLIMRAPROTO_H

#include <os2.h>

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "glimradecode.h"
#include "pixelformat.h"

class OrvStream;

namespace glimra {

// Host text "host:display" (a display below 100 gives port 5900 + display, 100 or more is the port) or
// "host::port"; the host may be an IPv6 address in brackets ("[::1]:1", "[fd00::2]::5901").
struct ServerAddress {
  std::string host;
  int port = 0;
};
bool ParseServerAddress(const char *text, ServerAddress &out);

// Bounds on lengths sent by the server: texts beyond them end the connection instead of being allocated.
enum { MaxReasonLength = 64 * 1024, MaxDesktopNameLength = 64 * 1024, MaxCutTextLength = 4 * 1024 * 1024 };

// What the network thread reports; the program posts these to its window, the tests record them.
class ConnectionEvents {
public:
  virtual ~ConnectionEvents() = default;
  // The address was parsed (or not): the start signal.
  virtual void Started() {}
  virtual void Fatal(const std::string &text) = 0;
  // A 16-byte challenge arrived; someone must call SendAuthResponse while the thread waits for the result.
  virtual void AuthRequest(uint8_t challenge[16]) = 0;
  virtual void Setup(int width, int height, const std::string &desktopName) = 0;
  virtual void Bell() = 0;
  virtual void CutText(std::string text) = 0;
  // The area of a finished update: x and width, y counted from the framebuffer's bottom edge and height.
  virtual void Invalidate(int x, int yFromBottom, int width, int height) = 0;
  // The rectangles a finished update changed (RFB coordinates, rows from the top, none empty), for a
  // window that repaints only them; by default their bounding box goes to Invalidate.
  virtual void Changed(const std::vector<RectHeader> &rects, int framebufferHeight);
  virtual bool Minimized() { return false; }
  // The server's pointer shape (rich cursor): w x h colours 0x00RRGGBB, rows top-down, and a mask of
  // (w + 7) / 8 bytes a row, most significant bit first, 1 = part of the pointer. 0 x 0: no pointer.
  // The server's framebuffer has a new size (desktop size): the bitmap has it already.
  virtual void Resized(int width, int height) { (void)width, (void)height; }
  virtual void CursorShape(int w, int h, int hotX, int hotY, std::vector<uint32_t> rgb, std::vector<uint8_t> mask) {
    (void)w, (void)h, (void)hotX, (void)hotY, (void)rgb, (void)mask;
  }
};

// The largest pointer shape taken from a server; a bigger one ends the connection.
enum { MaxCursorSide = 256 };

// An update's changed rectangles are reported one by one up to this many; beyond it as their bounding box.
enum { MaxChangedRects = 32 };

// Adds r (not empty) to the list of an update's changed rectangles: dropped when one already holds it,
// joined to one that it extends to an exact rectangle (the strips of a large area), else appended; a list
// that would grow beyond MaxChangedRects becomes the bounding box.
void AddChangedRect(std::vector<RectHeader> &list, const RectHeader &r);

// The options the connection reads. The TLS type is taken first whenever the server offers it; with
// encryptedOnly nothing else is taken. caFile: the issuers an X.509 certificate must chain to (empty: the
// system's CA store).
struct ConnectionOptions {
  std::string host;
  int pixelFormat = PixTrueColor;
  int32_t encoding = EncHextile;
  // Tight: JPEG quality level 0-9 (-1: lossless, no JPEG) and zlib level 0-9 (-1: the server's choice).
  int jpegQuality = -1;
  int compressLevel = -1;
  bool shared = false;
  bool viewOnly = false;
  bool encryptedOnly = false;
  std::string caFile;
};

class RfbConnection : private Reader {
public:
  RfbConnection(const ConnectionOptions &options, ConnectionEvents &events);
  ~RfbConnection() override;
  RfbConnection(const RfbConnection &) = delete;
  RfbConnection &operator=(const RfbConnection &) = delete;

  // The whole network thread: address, connect, handshake, message loop. Returns true when it ended by the
  // stop request, false after an error (reported through Fatal).
  bool Run();
  // Runs everything after connecting on a socket that is already connected (the connection owns it).
  bool RunOnSocket(int fd);
  // Version exchange, authentication, initialisation and the message loop on the current source (the
  // socket, or the reader given with UseReader).
  bool Session();
  // The largest framebuffer accepted from ServerInit, in pixels (the fuzzer keeps it small).
  void SetFramebufferLimit(long pixels) { fbLimit_ = pixels; }

  // Stop request from the main thread: the loops give up, the socket is shut down in both directions.
  void Stop();
  // An event semaphore whose posting also counts as the stop request (0: none).
  void SetStopSemaphore(HEV hev) { stopSem_ = hev; }

  // Main-thread operations. Key and pointer events are dropped (successfully) while view-only is set or
  // before SetEncodings has been sent.
  bool SendKeyEvent(bool down, uint32_t keysym);
  bool SendPointerEvent(uint8_t mask, int x, int y);
  bool SendClientCutText(const char *text, size_t length);
  bool RequestUpdate(bool incremental);
  // On failure *errorText (when given) names the message that could not be sent.
  bool SendFormatAndEncodings(std::string *errorText = nullptr);
  bool SendAuthResponse(const uint8_t response[16]);
  void SetViewOnly(bool on) { viewOnly_ = on; }
  void SetEncoding(int32_t encoding) { encoding_ = encoding; }
  void SetTightOptions(int jpegQuality, int compressLevel) {
    jpegQuality_ = jpegQuality;
    compressLevel_ = compressLevel;
  }

  // Connection information (valid after Setup).
  int Width() const { return width_; }
  int Height() const { return height_; }
  const PixelFormat &ServerFormat() const { return serverFormat_; }
  const std::string &DesktopName() const { return name_; }
  // The server's address and port as connected ("a.b.c.d:port" or "[v6]:port"); empty before that.
  std::string PeerAddress() const {
    std::lock_guard<std::mutex> hold(peerLock_);
    return peer_;
  }
  int Major() const { return major_; }
  int Minor() const { return minor_; }
  bool InputAllowed() const { return inputAllowed_; }
  // How the session is protected, for the connection information (valid after Setup).
  const std::string &SecurityText() const { return securityText_; }
  DecoderFamily *Family() const { return family_.get(); }

  // The number of colours the display offers, for the choice of family (tests override it).
  void SetDisplayColours(long colours) { displayColours_ = colours; }

  // One server message (exposed for the fuzzer): false on failure, with the text in LastError().
  bool HandleServerMessage();
  const std::string &LastError() const { return error_; }
  // Rectangles decoded so far in this encoding (0 raw, 1 CopyRect, 2 RRE, 4 CoRRE, 5 Hextile, 7 Tight; 0 for
  // others).
  long RectsDecoded(int32_t encoding) const;
  // Sets up the decoder family for a framebuffer without a handshake (fuzzer, benchmarks).
  bool PrepareFamily(int width, int height);
  // Replaces the socket reader with another source (fuzzer, benchmarks); writes then go nowhere.
  void UseReader(Reader *reader) { source_ = reader; }

private:
  // The socket's (or TLS stream's) bytes come through a buffer of InBufferSize: each receive takes as
  // much as has arrived, and the decoders parse their fields from it.
  enum { InBufferSize = 256 * 1024 };
  bool Fill(size_t n) override;
  bool ReadMore(void *buffer, size_t n) override;
  // One receive of at most length bytes into buffer: > 0 bytes, or <= 0 at the end or on an error.
  long Receive(uint8_t *buffer, size_t length);
  bool WriteExact(const void *buffer, size_t n);
  bool Send(const void *buffer, size_t n);  // one whole message under the write lock
  bool Fail(const std::string &text);
  bool StopSeen();
  bool Version();
  bool Authenticate();
  bool SecurityResult();
  // The TLS type after it was chosen: version, subtype, handshake; sets the type of the inner
  // authentication (none or the challenge) in inner.
  bool Tls(uint32_t &inner);
  bool ReadReason(std::string &reason);  // u32 length and text
  bool Initialise();
  bool FramebufferUpdate();
  bool Discard(size_t n);
  bool RichCursor(const RectHeader &r);

  ConnectionOptions options_;
  ConnectionEvents &events_;
  int fd_ = -1;
  std::atomic<OrvStream *> tls_{nullptr};  // once TLS runs, every byte goes through it
  std::string securityText_ = "none";
  mutable std::mutex peerLock_;
  std::string peer_;
  Reader *source_ = this;
  std::unique_ptr<uint8_t[]> in_;  // the buffer of Fill, made on the first read
  std::mutex writeLock_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> viewOnly_{false};
  std::atomic<int32_t> encoding_;
  std::atomic<int> jpegQuality_, compressLevel_;
  std::atomic<bool> inputAllowed_{false};
  HEV stopSem_ = 0;
  long displayColours_ = -1;
  long fbLimit_ = DecoderFamily::MaxFramebufferPixels;
  std::unique_ptr<DecoderFamily> family_;
  std::atomic<int> width_{0}, height_{0};  // a desktop size changes them while the main thread reads
  PixelFormat serverFormat_ = {};
  std::string name_;
  int major_ = 0, minor_ = 0;
  bool oldAuth_ = false;
  uint8_t challenge_[16] = {};
  std::string error_;
  std::atomic<long> decoded_[EncTight + 1] = {};  // indexed by encoding number
  std::vector<RectHeader> changed_;               // the rectangles of the update being read
};

}  // namespace glimra

#endif
