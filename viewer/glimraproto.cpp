// Glimra's RFB client: network thread and client messages.
#include "glimraproto.h"

#include <os2tcp.h>

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "hosttext.h"
#include "orvstream.h"
#include "orvtls.h"
#include "rfbwire.h"

namespace glimra {

using rfbwire::Get16;
using rfbwire::Get32;
using rfbwire::Put16;
using rfbwire::Put32;

namespace {

// The connected socket as the stream TLS runs on; the connection keeps the descriptor. Bytes that the
// connection had received already, beyond the plain part of the handshake, are the first it gives.
class SocketStream : public OrvStream {
public:
  SocketStream(int fd, const uint8_t *early, size_t earlyLength) : fd_(fd), early_(early, early + earlyLength) {}
  BOOL ReadAll(char *buffer, int length) override {
    while (length > 0) {
      const int n = ReadSome(buffer, length);
      if (n <= 0) return FALSE;
      buffer += n;
      length -= n;
    }
    return TRUE;
  }
  int ReadSome(char *buffer, int length) override {
    if (earlyAt_ < early_.size()) {
      const size_t n = std::min(early_.size() - earlyAt_, static_cast<size_t>(std::max(length, 0)));
      memcpy(buffer, early_.data() + earlyAt_, n);
      earlyAt_ += n;
      return static_cast<int>(n);
    }
    for (;;) {
      const ssize_t n = recv(fd_, buffer, static_cast<size_t>(length), 0);
      if (n < 0 && errno == EINTR) continue;
      return n < 0 ? -1 : static_cast<int>(n);
    }
  }
  BOOL SendAll(const char *buffer, int length) override {
    while (length > 0) {
      const ssize_t n = send(fd_, buffer, static_cast<size_t>(length), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return FALSE;
      buffer += n;
      length -= static_cast<int>(n);
    }
    return TRUE;
  }
  BOOL SetTimeout(ULONG) override { return TRUE; }
  BOOL Shutdown() override { return shutdown(fd_, SHUT_RDWR) == 0; }
  BOOL Close() override { return TRUE; }
  const char *GetPeerName() override { return ""; }
  const char *GetSockName() override { return ""; }
  int Descriptor() override { return fd_; }

private:
  int fd_;
  std::vector<uint8_t> early_;
  size_t earlyAt_ = 0;
};

}  // namespace

bool ParseServerAddress(const char *text, ServerAddress &out) {
  rfbwire::HostText split;
  if (!rfbwire::SplitHostText(text, split) || split.suffix == rfbwire::HostText::None) return false;
  const long value = rfbwire::SuffixNumber(split.number);
  if (value < 0) return false;
  long port = value;
  if (split.suffix == rfbwire::HostText::Single && value < 100) port = 5900 + value;
  if (port == 0) return false;
  out.host = split.host;
  out.port = static_cast<int>(port);
  return true;
}

RfbConnection::RfbConnection(const ConnectionOptions &options, ConnectionEvents &events)
    : options_(options),
      events_(events),
      encoding_(options.encoding),
      jpegQuality_(options.jpegQuality),
      compressLevel_(options.compressLevel) {
  viewOnly_ = options.viewOnly;
  changed_.reserve(MaxChangedRects);
}

RfbConnection::~RfbConnection() {
  if (family_) family_->Release();
  delete tls_.load();
  if (fd_ >= 0) soclose(fd_);
}

bool RfbConnection::Fail(const std::string &text) {
  error_ = text;
  return false;
}

bool RfbConnection::StopSeen() {
  if (stop_) return true;
  if (stopSem_) {
    ULONG count = 0;
    if (DosQueryEventSem(stopSem_, &count) == NO_ERROR && count > 0) {
      stop_ = true;
      return true;
    }
  }
  return false;
}

void RfbConnection::Stop() {
  stop_ = true;
  int fd = fd_;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

long RfbConnection::Receive(uint8_t *buffer, size_t length) {
  if (StopSeen()) return -1;
  if (OrvStream *tls = tls_.load())
    return tls->ReadSome(reinterpret_cast<char *>(buffer), static_cast<int>(std::min(length, size_t(1) << 20)));
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t got = recv(fd_, buffer, length, 0);
    if (got < 0 && errno == EINTR) {
      if (StopSeen()) return -1;
      continue;
    }
    return static_cast<long>(got);
  }
}

bool RfbConnection::Fill(size_t n) {
  if (!in_) {
    in_.reset(new (std::nothrow) uint8_t[InBufferSize]);
    if (!in_) return false;
    next_ = end_ = in_.get();
    window_ = InBufferSize;
  }
  if (n > InBufferSize) return false;
  // What is not taken yet moves to the front; the rest of the buffer takes whatever has arrived.
  const size_t have = Buffered();
  if (next_ != in_.get()) memmove(in_.get(), next_, have);
  next_ = in_.get();
  end_ = next_ + have;
  while (Buffered() < n) {
    const long got = Receive(in_.get() + Buffered(), InBufferSize - Buffered());
    if (got <= 0) return false;
    end_ += got;
  }
  return true;
}

bool RfbConnection::ReadMore(void *buffer, size_t n) {
  uint8_t *p = static_cast<uint8_t *>(buffer);
  const size_t have = Buffered();
  if (have) memcpy(p, next_, have);
  next_ = end_;
  p += have;
  n -= have;
  // A short rest comes through the buffer (with what follows it); a long one straight into the caller's.
  if (n < InBufferSize / 4) {
    if (!Fill(n)) return false;
    memcpy(p, next_, n);
    next_ += n;
    return true;
  }
  while (n > 0) {
    const long got = Receive(p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool RfbConnection::WriteExact(const void *buffer, size_t n) {
  if (fd_ < 0) return source_ != this;  // a connection fed from memory writes nowhere
  const uint8_t *p = static_cast<const uint8_t *>(buffer);
  if (OrvStream *tls = tls_.load()) {
    while (n > 0) {
      if (StopSeen()) return false;
      const int part = static_cast<int>(std::min(n, size_t(1) << 20));
      if (!tls->SendAll(reinterpret_cast<const char *>(p), part)) return false;
      p += part;
      n -= static_cast<size_t>(part);
    }
    return true;
  }
  while (n > 0) {
    if (StopSeen()) return false;
    ssize_t put = send(fd_, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

bool RfbConnection::Send(const void *buffer, size_t n) {
  std::lock_guard<std::mutex> hold(writeLock_);
  return WriteExact(buffer, n);
}

bool RfbConnection::Discard(size_t n) {
  uint8_t scratch[4096];
  while (n > 0) {
    size_t part = std::min(n, sizeof scratch);
    if (!source_->ReadExact(scratch, part)) return false;
    n -= part;
  }
  return true;
}

bool RfbConnection::Run() {
  ServerAddress address;
  if (!ParseServerAddress(options_.host.c_str(), address)) {
    events_.Started();
    events_.Fatal("bad server spec.");
    return false;
  }
  events_.Started();

  // Every address of the name in turn, of either family.
  addrinfo hints = {}, *list = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  const std::string service = std::to_string(address.port);
  if (getaddrinfo(address.host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    events_.Fatal("no such host");
    return false;
  }
  int fd = -1, error = 0;
  bool made = false;
  for (addrinfo *a = list; a && !stop_; a = a->ai_next) {
    fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    made = true;
    fd_ = fd;
    if (stop_) shutdown(fd, SHUT_RDWR);
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    error = sock_errno();
    fd_ = -1;
    soclose(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  if (!made) {
    events_.Fatal("failed to create socket");
    return false;
  }
  if (fd < 0) {
    char text[64];
    snprintf(text, sizeof text, "failed to connect (%d)", error);
    events_.Fatal(text);
    return false;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (displayColours_ < 0) {
    // The number of colours is the largest logical colour index of a memory device context plus one.
    displayColours_ = 0;
    HDC hdc = DevOpenDC(0, OD_MEMORY, "*", 0, nullptr, 0);
    if (hdc && hdc != HDC_ERROR) {
      LONG index = 0;
      if (DevQueryCaps(hdc, CAPS_COLOR_INDEX, 1, &index)) displayColours_ = long(index) + 1;
      DevCloseDC(hdc);
    }
  }
  fd_ = -1;
  return RunOnSocket(fd);
}

bool RfbConnection::RunOnSocket(int fd) {
  fd_ = fd;
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0) {
    std::lock_guard<std::mutex> hold(peerLock_);
    peer_ = rfbwire::AddressPortText(reinterpret_cast<sockaddr *>(&peer), length);
  }
  if (stop_) shutdown(fd, SHUT_RDWR);
  return Session();
}

bool RfbConnection::Session() {
  family_ = DecoderFamily::Create(options_.pixelFormat, displayColours_ < 0 ? 256 : displayColours_);
  bool ok = Version() && Authenticate() && Initialise();
  if (ok) {
    std::string text;
    if (!SendFormatAndEncodings(&text)) {
      ok = Fail(text);
    } else {
      inputAllowed_ = true;
      if (!RequestUpdate(false)) ok = Fail("failed to send FramebufferUpdateRequest");
    }
  }
  if (!ok) {
    family_->Release();
    events_.Fatal(error_);
    return false;
  }
  bool stopped = true;
  while (!StopSeen()) {
    if (!HandleServerMessage()) {
      // A failure caused by the stop request is the normal end, not an error.
      if (!StopSeen()) {
        stopped = false;
        events_.Fatal(error_);
      }
      break;
    }
  }
  family_->Release();
  return stopped;
}

bool RfbConnection::Version() {
  char text[13] = {};
  if (!source_->ReadExact(text, 12)) return Fail("failed to recv RFB Version");
  int major = 0, minor = 0;
  if (sscanf(text, "RFB %03d.%03d\n", &major, &minor) < 2) return Fail("failed to get Protocol Version");
  if (major != 3) return Fail("RFB Major Version Unmatch");
  // 3.7 and 3.8 are answered in kind (3.8 for anything newer); 3.4 to 3.6 speak 3.3.
  if (minor < 3)
    oldAuth_ = true;
  else if (minor >= 8)
    minor = 8;
  else if (minor != 7)
    minor = 3;
  char reply[32];
  snprintf(reply, sizeof reply, "RFB %03d.%03d\n", 3, minor);
  if (!Send(reply, 12)) return Fail("failed to send Protocol Version");
  major_ = 3;
  minor_ = minor;
  return true;
}

bool RfbConnection::ReadReason(std::string &reason) {
  uint8_t b[4];
  if (!source_->ReadExact(b, 4)) return Fail("failed to recv reason length");
  uint32_t length = Get32(b);
  if (length > MaxReasonLength) return Fail("failed to alloc reason buffer");
  reason.assign(length, '\0');
  if (length && !source_->ReadExact(&reason[0], length)) return Fail("failed to recv reason");
  return true;
}

bool RfbConnection::Authenticate() {
  uint8_t b[4];
  uint32_t scheme = 0;
  if (minor_ >= 7) {
    // A list of types; the first of Glimra's own order that the server offers is taken.
    uint8_t count = 0;
    if (!source_->ReadExact(&count, 1)) return Fail("failed to recv security types");
    if (count == 0) {
      std::string reason;
      if (!ReadReason(reason)) return false;
      return Fail(reason);
    }
    uint8_t types[255];
    if (!source_->ReadExact(types, count)) return Fail("failed to recv security types");
    // TLS first; the plain types only when the user allows them.
    static const uint8_t kPreferred[] = {rfbwire::securityTls, rfbwire::securityChallenge, rfbwire::securityNone};
    for (uint8_t want : kPreferred) {
      if (options_.encryptedOnly && want != rfbwire::securityTls) continue;
      if (std::find(types, types + count, want) != types + count) {
        scheme = want;
        break;
      }
    }
    if (scheme == 0 && options_.encryptedOnly) return Fail("the server offers no encrypted connection");
    if (scheme == 0) return Fail("no supported security type");
    const uint8_t chosen = static_cast<uint8_t>(scheme);
    if (!Send(&chosen, 1)) return Fail("failed to send security type");
    if (scheme == rfbwire::securityTls && !Tls(scheme)) return false;
    if (scheme == rfbwire::securityNone) return (minor_ < 8 && !tls_.load()) || SecurityResult();
  } else if (options_.encryptedOnly) {
    return Fail("the server speaks RFB 3.3, which cannot encrypt the connection");
  } else {
    if (!source_->ReadExact(b, 4)) return Fail("failed to recv Auth. Scheme");
    scheme = Get32(b);
    if (scheme == rfbwire::securityNone) return true;
    if (scheme == rfbwire::securityFailed) {
      std::string reason;
      if (!ReadReason(reason)) return false;
      return Fail(reason);
    }
    if (scheme == rfbwire::securityChallenge && oldAuth_) return Fail("Server uses old Auth. scheme");
    if (scheme != rfbwire::securityChallenge) return Fail("unknown authenticaion scheme");
  }
  if (!source_->ReadExact(challenge_, 16)) return Fail("failed to recv auth. challenge");
  events_.AuthRequest(challenge_);
  return SecurityResult();
}

bool RfbConnection::SecurityResult() {
  uint8_t b[4];
  if (!source_->ReadExact(b, 4)) return Fail("failed to recv auth. result");
  const uint32_t result = Get32(b);
  if (result == rfbwire::authOK) return true;
  if ((minor_ >= 8 || tls_.load()) && result == rfbwire::authFailed) {
    // 3.8 and TLS say why.
    std::string reason;
    if (!ReadReason(reason)) return false;
    return Fail(reason.empty() ? std::string("rfbAuthFailed") : reason);
  }
  switch (result) {
    case rfbwire::authFailed:
      return Fail("rfbAuthFailed");
    case 2:
      return Fail("rfbAuthTooMany");
    default:
      return Fail("unknown auth. result");
  }
}

bool RfbConnection::Tls(uint32_t &inner) {
  uint8_t version[2];
  if (!source_->ReadExact(version, 2)) return Fail("failed to recv TLS version");
  if (version[0] != 0 || version[1] < 2) return Fail("the server offers an unsupported TLS type version");
  const uint8_t mine[2] = {0, 2};
  if (!Send(mine, 2)) return Fail("failed to send TLS version");
  uint8_t verdict = 1, count = 0;
  if (!source_->ReadExact(&verdict, 1)) return Fail("failed to recv TLS version answer");
  if (verdict != 0) return Fail("the server refused TLS type version 0.2");
  if (!source_->ReadExact(&count, 1)) return Fail("failed to recv TLS subtypes");
  std::vector<uint32_t> offered(count);
  for (uint32_t &subtype : offered) {
    uint8_t b[4];
    if (!source_->ReadExact(b, 4)) return Fail("failed to recv TLS subtypes");
    subtype = Get32(b);
  }
  // A verified certificate before anonymous TLS.
  static const uint32_t kPreferred[] = {rfbwire::tlsX509Challenge, rfbwire::tlsX509None, rfbwire::tlsAnonChallenge,
                                        rfbwire::tlsAnonNone};
  uint32_t subtype = 0;
  for (uint32_t want : kPreferred)
    if (std::find(offered.begin(), offered.end(), want) != offered.end()) {
      subtype = want;
      break;
    }
  if (subtype == 0) return Fail("no supported TLS subtype");
  uint8_t pick[4];
  Put32(pick, subtype);
  if (!Send(pick, 4)) return Fail("failed to send TLS subtype");
  if (!source_->ReadExact(&verdict, 1)) return Fail("failed to recv TLS subtype answer");
  if (verdict != 1) return Fail("the server refused the TLS subtype");
  if (fd_ < 0) return Fail("TLS needs a socket");  // a connection fed from memory
  const bool x509 = subtype == rfbwire::tlsX509Challenge || subtype == rfbwire::tlsX509None;
  orvtls::ClientOptions tlsOptions;
  tlsOptions.caFile = options_.caFile;
  ServerAddress address;
  if (ParseServerAddress(options_.host.c_str(), address)) tlsOptions.host = address.host;
  std::string error;
  OrvTlsStream *stream;
  {
    // The main thread's writes wait until the stream is in place.
    std::lock_guard<std::mutex> hold(writeLock_);
    const size_t early = Buffered();
    stream = OrvTlsStream::Connect(new SocketStream(fd_, next_, early), x509 ? orvtls::X509 : orvtls::Anonymous,
                                   tlsOptions, error);
    next_ = end_;  // those bytes were the TLS stream's
    if (stream) tls_ = stream;
  }
  if (!stream) return Fail(error);
  securityText_ = stream->Description() +
                  (x509 ? ", server certificate verified" : ", unauthenticated encryption (anonymous TLS)");
  inner = subtype == rfbwire::tlsX509Challenge || subtype == rfbwire::tlsAnonChallenge ? rfbwire::securityChallenge
                                                                                       : rfbwire::securityNone;
  return true;
}

bool RfbConnection::SendAuthResponse(const uint8_t response[16]) { return Send(response, 16); }

bool RfbConnection::Initialise() {
  uint8_t shared = options_.shared ? 1 : 0;
  if (!Send(&shared, 1)) return Fail("failed to send ClientInit");
  uint8_t init[24];
  if (!source_->ReadExact(init, 24)) return Fail("failed to recv ServerInit");
  width_ = static_cast<int>(Get16(init));
  height_ = static_cast<int>(Get16(init + 2));
  PixelFormatFromWire(init + 4, serverFormat_);
  uint32_t length = Get32(init + 20);
  if (length > MaxDesktopNameLength) return Fail("failed to alloc desktop name");
  std::vector<char> name(size_t(length) + 2, '\0');
  if (length && !source_->ReadExact(name.data(), length)) return Fail("failed to recv desktop name");
  name_ = name.data();
  const PixelFormat &f = serverFormat_;
  printf("Remote Desktop [%s] %d x %d\n", name_.c_str(), width_.load(), height_.load());
  printf("Server's natural format is\n");
  printf("    bitsPerPixel %d, depth %d, bigEndian %s, trueColour %s\n", f.bitsPerPixel, f.depth,
         f.bigEndian ? "TRUE" : "FALSE", f.trueColour ? "TRUE" : "FALSE");
  printf("    red   Max %d, shift %d\n", f.redMax, f.redShift);
  printf("    green Max %d, shift %d\n", f.greenMax, f.greenShift);
  printf("    blue  Max %d, shift %d\n", f.blueMax, f.blueShift);
  fflush(stdout);
  if (long(width_) * height_ > fbLimit_ || !family_->Initialise(width_, height_))
    return Fail("failed to initialize frame buffer");
  events_.Setup(width_, height_, name_);
  return true;
}

bool RfbConnection::PrepareFamily(int width, int height) {
  if (!family_) family_ = DecoderFamily::Create(options_.pixelFormat, displayColours_ < 0 ? 256 : displayColours_);
  width_ = width;
  height_ = height;
  return family_->Initialise(width, height);
}

bool RfbConnection::SendFormatAndEncodings(std::string *errorText) {
  if (!family_) return false;
  uint8_t spf[20] = {rfbwire::msgSetPixelFormat};
  PixelFormatToWire(family_->Format(), spf + 4);
  if (!Send(spf, sizeof spf)) {
    if (errorText) *errorText = "failed to send SetPixelFormat";
    return false;
  }
  // The pixel encodings, the Tight levels when Tight is preferred, then the rich cursor (the server sends
  // the pointer's shape and Glimra draws it) and the desktop size.
  const int32_t preferred = encoding_.load();
  int32_t list[12] = {EncCopyRect, preferred, EncHextile, EncCoRRE, EncRRE, EncRaw};
  int n = 6;
  if (preferred == EncTight) {
    const int quality = jpegQuality_.load(), level = compressLevel_.load();
    if (quality >= 0 && quality <= 9) list[n++] = rfbwire::encTightQuality0 + quality;
    if (level >= 0 && level <= 9) list[n++] = rfbwire::encTightCompress0 + level;
  }
  list[n++] = rfbwire::encRichCursor;
  list[n++] = rfbwire::encDesktopSize;
  uint8_t se[4 + 4 * 12] = {rfbwire::msgSetEncodings, 0};
  Put16(se + 2, n);
  for (int i = 0; i < n; ++i) Put32(se + 4 + 4 * i, static_cast<uint32_t>(list[i]));
  if (!Send(se, 4 + 4 * size_t(n))) {
    if (errorText) *errorText = "failed to send SetEncodings";
    return false;
  }
  return true;
}

bool RfbConnection::RequestUpdate(bool incremental) {
  uint8_t m[10] = {rfbwire::msgFramebufferUpdateRequest, static_cast<uint8_t>(incremental ? 1 : 0)};
  Put16(m + 6, static_cast<uint32_t>(width_));
  Put16(m + 8, static_cast<uint32_t>(height_));
  return Send(m, sizeof m);
}

bool RfbConnection::SendKeyEvent(bool down, uint32_t keysym) {
  if (viewOnly_ || !inputAllowed_) return true;
  uint8_t m[8] = {rfbwire::msgKeyEvent, static_cast<uint8_t>(down ? 1 : 0)};
  Put32(m + 4, keysym);
  return Send(m, sizeof m);
}

bool RfbConnection::SendPointerEvent(uint8_t mask, int x, int y) {
  if (viewOnly_ || !inputAllowed_) return true;
  uint8_t m[6] = {rfbwire::msgPointerEvent, mask};
  Put16(m + 2, static_cast<uint32_t>(std::max(0, x)));
  Put16(m + 4, static_cast<uint32_t>(std::max(0, y)));
  return Send(m, sizeof m);
}

bool RfbConnection::SendClientCutText(const char *text, size_t length) {
  if (length > 0xFFFFFFFFu) return false;
  std::vector<uint8_t> m(8 + length);
  m[0] = rfbwire::msgClientCutText;
  Put32(m.data() + 4, static_cast<uint32_t>(length));
  if (length) memcpy(m.data() + 8, text, length);
  return Send(m.data(), m.size());
}

bool RfbConnection::HandleServerMessage() {
  uint8_t type;
  if (!source_->ReadExact(&type, 1)) return Fail("failed to recv Server -> Client Msg");
  switch (type) {
    case rfbwire::msgFramebufferUpdate:
      return FramebufferUpdate();
    case rfbwire::msgSetColourMapEntries: {
      uint8_t h[5];
      if (!source_->ReadExact(h, 5)) return Fail("failed to recv rfbSetColourMapEntires");
      if (!Discard(size_t(Get16(h + 3)) * 6)) return Fail("failed to recv rfbSetColourMapEntires, RGB");
      return true;
    }
    case rfbwire::msgBell:
      events_.Bell();
      return true;
    case rfbwire::msgServerCutText: {
      uint8_t h[7];
      if (!source_->ReadExact(h, 7)) return Fail("failed to recv rfbServerCutTextMsg");
      uint32_t length = Get32(h + 3);
      if (length > MaxCutTextLength) return Fail("failed to alloc for rfbServerCutText");
      std::string text(length, '\0');
      if (length && !source_->ReadExact(&text[0], length)) return Fail("failed to recv rfbServerCutText, text");
      events_.CutText(std::move(text));
      return true;
    }
    default:
      return Fail("unknown message from Server");
  }
}

long RfbConnection::RectsDecoded(int32_t encoding) const {
  return encoding >= 0 && encoding <= EncTight ? decoded_[encoding].load() : 0;
}

bool RfbConnection::RichCursor(const RectHeader &r) {
  if (r.w > MaxCursorSide || r.h > MaxCursorSide) return Fail("rich cursor too large");
  const PixelFormat &f = family_->Format();
  const int bpp = f.bitsPerPixel / 8;
  const size_t count = size_t(r.w) * r.h, rowBytes = size_t(r.w + 7) / 8;
  std::vector<uint8_t> pixels(count * bpp), mask(rowBytes * r.h);
  if ((!pixels.empty() && !source_->ReadExact(pixels.data(), pixels.size())) ||
      (!mask.empty() && !source_->ReadExact(mask.data(), mask.size())))
    return Fail("failed to recv rich cursor");
  std::vector<uint32_t> rgb(count, 0);
  if (f.trueColour && f.redMax && f.greenMax && f.blueMax) {
    for (size_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      for (int b = 0; b < bpp; ++b) v |= uint32_t(pixels[i * bpp + b]) << (8 * (f.bigEndian ? bpp - 1 - b : b));
      auto c = [v](unsigned shift, unsigned max) { return ((v >> shift) & max) * 255 / max; };
      rgb[i] = c(f.redShift, f.redMax) << 16 | c(f.greenShift, f.greenMax) << 8 | c(f.blueShift, f.blueMax);
    }
  }
  // A colour-map family has no colours to give the pointer: it shows black within its mask.
  events_.CursorShape(r.w, r.h, r.x, r.y, std::move(rgb), std::move(mask));
  return true;
}

void ConnectionEvents::Changed(const std::vector<RectHeader> &rects, int framebufferHeight) {
  if (rects.empty()) return;
  int left = rects[0].x, top = rects[0].y, right = left + rects[0].w, bottom = top + rects[0].h;
  for (const RectHeader &r : rects) {
    left = std::min(left, r.x), top = std::min(top, r.y);
    right = std::max(right, r.x + r.w), bottom = std::max(bottom, r.y + r.h);
  }
  Invalidate(left, framebufferHeight - bottom, right - left, bottom - top);
}

void AddChangedRect(std::vector<RectHeader> &list, const RectHeader &r) {
  for (RectHeader &c : list) {
    if (r.x >= c.x && r.y >= c.y && r.x + r.w <= c.x + c.w && r.y + r.h <= c.y + c.h) return;
    if (r.x == c.x && r.w == c.w && (r.y == c.y + c.h || r.y + r.h == c.y)) {
      c.y = std::min(c.y, r.y);
      c.h += r.h;
      return;
    }
    if (r.y == c.y && r.h == c.h && (r.x == c.x + c.w || r.x + r.w == c.x)) {
      c.x = std::min(c.x, r.x);
      c.w += r.w;
      return;
    }
  }
  if (list.size() < MaxChangedRects) {
    list.push_back(r);
    return;
  }
  int left = r.x, top = r.y, right = r.x + r.w, bottom = r.y + r.h;
  for (const RectHeader &c : list) {
    left = std::min(left, c.x), top = std::min(top, c.y);
    right = std::max(right, c.x + c.w), bottom = std::max(bottom, c.y + c.h);
  }
  list.assign(1, RectHeader{left, top, right - left, bottom - top});
}

bool RfbConnection::FramebufferUpdate() {
  uint8_t h[3];
  if (!source_->ReadExact(h, 3)) return Fail("failed to recv rfbFramebufferUpdateMsg");
  if (!family_ || !family_->Initialised()) return Fail("failed to initialize frame buffer");
  const uint32_t count = Get16(h + 1);
  changed_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t rh[12];
    if (!source_->ReadExact(rh, 12)) return Fail("failed to recv rfbFramebufferUpdateRectHeader");
    RectHeader r = {int(Get16(rh)), int(Get16(rh + 2)), int(Get16(rh + 4)), int(Get16(rh + 6))};
    int32_t encoding = static_cast<int32_t>(Get32(rh + 8));
    // Pseudo-rectangles: the rich cursor, which Glimra asked for; others (which a server should not send
    // unasked) carry no data that Glimra could know the length of and are passed over.
    if (encoding == rfbwire::encRichCursor) {
      if (!RichCursor(r)) return false;
      continue;
    }
    if (encoding == rfbwire::encDesktopSize) {
      // Everything after it refers to the new size.
      if (r.w <= 0 || r.h <= 0 || long(r.w) * r.h > fbLimit_ || !family_->Resize(r.w, r.h))
        return Fail("failed to resize frame buffer");
      width_ = r.w;
      height_ = r.h;
      changed_.clear();
      events_.Resized(r.w, r.h);
      continue;
    }
    if (encoding < 0) continue;
    if (r.x + r.w > width_ || r.y + r.h > height_) {
      for (int b = 0; b < 12; ++b) printf("%02x ", rh[b]);
      printf("\n");
      fflush(stdout);
      return Fail(r.x + r.w > width_ ? "rect too large (width)" : "rect too large (height)");
    }
    const bool known = encoding == EncRaw || encoding == EncCopyRect || encoding == EncRRE ||
                       encoding == EncCoRRE || encoding == EncHextile || encoding == EncTight;
    const bool empty = r.w == 0 || r.h == 0;
    // An empty rectangle of a known encoding still carries its encoding's data, which is read so that
    // the stream stays in step; nothing is drawn for it.
    if (empty && !known) continue;
    bool ok;
    switch (encoding) {
      case EncRaw:
        ok = empty || family_->DecodeRaw(*source_, r);
        break;
      case EncCopyRect:
        ok = family_->DecodeCopyRect(*source_, r);
        break;
      case EncRRE:
        ok = family_->DecodeRRE(*source_, r);
        break;
      case EncCoRRE:
        ok = family_->DecodeCoRRE(*source_, r);
        break;
      case EncHextile:
        ok = family_->DecodeHextile(*source_, r);
        break;
      case EncTight:
        ok = family_->DecodeTight(*source_, r);
        break;
      default:
        return Fail("unknown rect encoding");
    }
    if (!ok) return Fail(family_->LastError());
    if (empty) continue;
    ++decoded_[encoding];
    AddChangedRect(changed_, r);
  }
  if (!changed_.empty()) events_.Changed(changed_, height_);
  if (!events_.Minimized() && !RequestUpdate(true)) return Fail("failed to send FramebufferUpdateRequest");
  return true;
}

}  // namespace glimra
