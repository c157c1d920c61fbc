#include "rfbtestclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "password.h"
#include "refpixels.h"

namespace {

uint16_t Get16(const uint8_t *p) { return (uint16_t)((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
void Put16(uint8_t *p, unsigned v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}
void Put32(uint8_t *p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}

}  // namespace

PixelFormat TestFormat32() { return MakeFormat(32, 24, false, true, 255, 255, 255, 16, 8, 0); }
PixelFormat TestFormat16() { return MakeFormat(16, 16, false, true, 31, 63, 31, 11, 5, 0); }
PixelFormat TestFormat8() { return MakeFormat(8, 8, false, true, 7, 7, 3, 0, 3, 6); }

RfbTestClient::RfbTestClient() {}

RfbTestClient::~RfbTestClient() { Close(); }

bool RfbTestClient::Connect(int port, const char *host, int ms) {
  Close();
  timeoutMs = ms;
  if (strchr(host, ':') != nullptr) {
    // An IPv6 address (no source address of its own).
    fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in6 addr6{};
    addr6.sin6_family = AF_INET6;
    addr6.sin6_port = htons((uint16_t)port);
    if (inet_pton(AF_INET6, host, &addr6.sin6_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr *>(&addr6), sizeof(addr6)) != 0) {
      Close();
      return false;
    }
    return true;
  }
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  inet_pton(AF_INET, host, &addr.sin_addr);
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof(local)) != 0) {
      Close();
      return false;
    }
  }
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
    Close();
    return false;
  }
  return true;
}

bool RfbTestClient::ConnectWebSocket(int port, const char *path, const char *host, int ms) {
  if (!Connect(port, host, ms)) return false;
  std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: binary\r\n\r\n";
  if (!RawWrite(request.data(), request.size())) return false;
  upgradeAnswer.clear();
  while (upgradeAnswer.size() < 4 || upgradeAnswer.compare(upgradeAnswer.size() - 4, 4, "\r\n\r\n") != 0) {
    char c;
    if (upgradeAnswer.size() > 4096 || !RawRead(&c, 1)) return false;
    upgradeAnswer += c;
  }
  if (upgradeAnswer.rfind("HTTP/1.1 101 ", 0) != 0) return false;
  websocket = true;
  return true;
}

void RfbTestClient::Close() {
  SSL_free(ssl);
  ssl = nullptr;
  SSL_CTX_free(sslContext);
  sslContext = nullptr;
  if (fd >= 0) close(fd);
  fd = -1;
  websocket = false;
  wsData.clear();
  wsAt = 0;
}

// One server frame: data frames add to wsData, a ping is answered, a close ends the stream.
bool RfbTestClient::ReadFrame() {
  uint8_t h[2];
  if (!RawRead(h, 2)) return false;
  uint64_t n = h[1] & 0x7f;
  if (h[1] & 0x80) return false;  // server frames are never masked
  if (n >= 126) {
    uint8_t ext[8];
    const size_t k = n == 126 ? 2 : 8;
    if (!RawRead(ext, k)) return false;
    n = 0;
    for (size_t i = 0; i < k; ++i) n = (n << 8) | ext[i];
  }
  if (n > (64u << 20)) return false;
  std::vector<uint8_t> payload(n);
  if (n > 0 && !RawRead(payload.data(), n)) return false;
  ++framesRead;
  const int opcode = h[0] & 0x0f;
  if (opcode == 8) {
    closeStatus = n >= 2 ? (payload[0] << 8) | payload[1] : 1005;
    return false;
  }
  if (opcode == 9) {
    const uint8_t pong[6] = {0x8a, 0x80, 0, 0, 0, 0};
    return n == 0 && RawWrite(pong, sizeof(pong));
  }
  if (opcode == 0 || opcode == 2) {
    if (wsAt == wsData.size()) {
      wsData.swap(payload);
      wsAt = 0;
    } else {
      wsData.insert(wsData.end(), payload.begin(), payload.end());
    }
  }
  return true;
}

namespace {

// Keeps the bytes the socket BIO under TLS moves, both ways.
long CaptureBio(BIO *bio, int operation, const char *data, size_t, int, long, int ret, size_t *processed) {
  std::string *capture = reinterpret_cast<std::string *>(BIO_get_callback_arg(bio));
  if (capture && ret > 0 && processed &&
      (operation == (BIO_CB_READ | BIO_CB_RETURN) || operation == (BIO_CB_WRITE | BIO_CB_RETURN)))
    capture->append(data, *processed);
  return ret;
}

}  // namespace

bool RfbTestClient::StartTls(bool anonymous, const std::string &caFile, const std::string &host,
                             std::string &error) {
  SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
  sslContext = ctx;
  if (anonymous) {
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, "aNULL:!eNULL:@SECLEVEL=0");
  } else {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr) != 1) {
      error = "cannot load " + caFile;
      return false;
    }
  }
  ssl = SSL_new(ctx);
  BIO *bio = BIO_new_socket(fd, BIO_NOCLOSE);
  BIO_set_callback_arg(bio, reinterpret_cast<char *>(capture));
  BIO_set_callback_ex(bio, CaptureBio);
  SSL_set_bio(ssl, bio, bio);
  if (!anonymous) {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  if (SSL_connect(ssl) != 1) {
    const long verify = SSL_get_verify_result(ssl);
    char text[256] = "TLS handshake failed";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof(text));
    error = !anonymous && verify != X509_V_OK ? X509_verify_cert_error_string(verify) : text;
    ERR_clear_error();
    return false;
  }
  tlsVersion = SSL_get_version(ssl);
  tlsCipher = SSL_get_cipher_name(ssl);
  return true;
}

bool RfbTestClient::WaitReadable(int ms) {
  if (ssl && SSL_pending(ssl) > 0) return true;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, ms) > 0;
}

bool RfbTestClient::Read(void *buffer, size_t length) {
  if (!websocket) return RawRead(buffer, length);
  uint8_t *p = static_cast<uint8_t *>(buffer);
  while (length > 0) {
    if (wsAt == wsData.size() && !ReadFrame()) return false;
    const size_t n = std::min(length, wsData.size() - wsAt);
    memcpy(p, wsData.data() + wsAt, n);
    wsAt += n;
    p += n;
    length -= n;
  }
  return true;
}

bool RfbTestClient::Write(const void *buffer, size_t length) {
  if (!websocket) return RawWrite(buffer, length);
  const uint8_t mask[4] = {0x5a, 0xc3, 0x0f, 0x96};
  std::vector<uint8_t> frame{0x82};
  if (length < 126) {
    frame.push_back(static_cast<uint8_t>(0x80 | length));
  } else if (length <= 0xffff) {
    frame.insert(frame.end(), {0x80 | 126, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  } else {
    frame.push_back(0x80 | 127);
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<uint8_t>(uint64_t(length) >> (8 * i)));
  }
  frame.insert(frame.end(), mask, mask + 4);
  const uint8_t *p = static_cast<const uint8_t *>(buffer);
  for (size_t i = 0; i < length; ++i) frame.push_back(p[i] ^ mask[i % 4]);
  return RawWrite(frame.data(), frame.size());
}

bool RfbTestClient::RawRead(void *buffer, size_t length) {
  uint8_t *p = static_cast<uint8_t *>(buffer);
  while (length > 0) {
    if (fd < 0 || !WaitReadable(timeoutMs)) return false;
    ssize_t n =
        ssl ? SSL_read(ssl, p, static_cast<int>(std::min<size_t>(length, 1 << 30))) : recv(fd, p, length, 0);
    if (n <= 0) {
      // Nothing decrypted yet from what arrived (a record in pieces): wait again.
      if (ssl && SSL_get_error(ssl, static_cast<int>(n)) == SSL_ERROR_WANT_READ) continue;
      return false;
    }
    if (capture && !ssl) capture->append(reinterpret_cast<char *>(p), static_cast<size_t>(n));
    p += n;
    length -= (size_t)n;
  }
  return true;
}

bool RfbTestClient::RawWrite(const void *buffer, size_t length) {
  const uint8_t *p = static_cast<const uint8_t *>(buffer);
  while (length > 0) {
    if (fd < 0) return false;
    ssize_t n = ssl ? SSL_write(ssl, p, static_cast<int>(std::min<size_t>(length, 1 << 30)))
                    : send(fd, p, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    if (capture && !ssl) capture->append(reinterpret_cast<const char *>(p), static_cast<size_t>(n));
    p += n;
    length -= (size_t)n;
  }
  return true;
}

bool RfbTestClient::WaitClosed(int ms) {
  uint8_t scratch[4096];
  for (;;) {
    if (fd < 0) return true;
    if (!WaitReadable(ms)) return false;
    ssize_t n = ssl ? SSL_read(ssl, scratch, sizeof(scratch)) : recv(fd, scratch, sizeof(scratch), 0);
    if (n <= 0 && ssl && SSL_get_error(ssl, static_cast<int>(n)) == SSL_ERROR_WANT_READ) continue;
    if (n <= 0) return true;
  }
}

bool RfbTestClient::NothingWithin(int ms) { return wsAt == wsData.size() && !WaitReadable(ms); }

bool RfbTestClient::ReadVersion(std::string &version) {
  char v[12];
  if (!Read(v, 12)) return false;
  version.assign(v, 12);
  return true;
}

bool RfbTestClient::SendVersion(const char *version) { return Write(version, 12); }

bool RfbTestClient::ReadSecurity(uint32_t &type, std::string &reason) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  type = Get32(b);
  reason.clear();
  if (type == 0) {
    if (!Read(b, 4)) return false;
    uint32_t n = Get32(b);
    if (n > 65536) return false;
    reason.resize(n);
    if (n && !Read(&reason[0], n)) return false;
  }
  return true;
}

bool RfbTestClient::ReadChallenge(uint8_t challenge[16]) { return Read(challenge, 16); }

bool RfbTestClient::SendResponse(const uint8_t challenge[16], const char *password) {
  uint8_t response[16];
  memcpy(response, challenge, 16);
  orvdes::EncryptChallenge(response, password ? password : "");
  return Write(response, 16);
}

bool RfbTestClient::ReadResult(uint32_t &result) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  result = Get32(b);
  return true;
}

bool RfbTestClient::SendClientInit(bool shared) {
  uint8_t b = shared ? 1 : 0;
  return Write(&b, 1);
}

bool RfbTestClient::ReadServerInit() {
  uint8_t b[24];
  if (!Read(b, 24)) return false;
  width = Get16(b);
  height = Get16(b + 2);
  const uint8_t *f = b + 4;
  serverFormat = PixelFormat{};
  serverFormat.bitsPerPixel = f[0];
  serverFormat.depth = f[1];
  serverFormat.bigEndian = f[2];
  serverFormat.trueColour = f[3];
  serverFormat.redMax = Get16(f + 4);
  serverFormat.greenMax = Get16(f + 6);
  serverFormat.blueMax = Get16(f + 8);
  serverFormat.redShift = f[10];
  serverFormat.greenShift = f[11];
  serverFormat.blueShift = f[12];
  uint32_t n = Get32(b + 20);
  if (n > 4096) return false;
  desktopName.resize(n);
  if (n && !Read(&desktopName[0], n)) return false;
  format = serverFormat;
  decoder.reset(new WireDecoder(format, width, height));
  return true;
}

bool RfbTestClient::Handshake(const char *password, bool shared) {
  std::string version;
  if (!ReadVersion(version) || !SendVersion()) return false;
  if (!ReadSecurity(lastType, lastReason)) return false;
  if (lastType == 0) return false;
  if (lastType == 2) {
    uint8_t challenge[16];
    uint32_t result = 1;
    if (!ReadChallenge(challenge) || !SendResponse(challenge, password) || !ReadResult(result)) return false;
    if (result != 0) return false;
  } else if (lastType != 1) {
    return false;
  }
  return SendClientInit(shared) && ReadServerInit();
}

bool RfbTestClient::HandshakeTls(uint32_t subtype, const std::string &caFile, const std::string &host,
                                 const char *password, bool shared) {
  std::string version;
  uint8_t count = 0, types[255];
  if (!ReadVersion(version) || version != "RFB 003.008\n" || !SendVersion("RFB 003.008\n")) return false;
  if (!Read(&count, 1) || count == 0 || !Read(types, count) || !std::count(types, types + count, 19)) return false;
  const uint8_t pick = 19, mine[2] = {0, 2};
  uint8_t tlsVersion[2], verdict = 1, k = 0;
  if (!Write(&pick, 1) || !Read(tlsVersion, 2) || !Write(mine, 2) || !Read(&verdict, 1) || verdict != 0)
    return false;
  if (!Read(&k, 1)) return false;
  std::vector<uint8_t> subtypes(4u * k);
  if (k && !Read(subtypes.data(), subtypes.size())) return false;
  uint8_t chosen[4];
  Put32(chosen, subtype);
  if (!Write(chosen, 4) || !Read(&verdict, 1) || verdict != 1) return false;
  std::string error;
  if (!StartTls(subtype == 257 || subtype == 258, caFile, host, error)) {
    lastReason = error;
    return false;
  }
  if (subtype == 258 || subtype == 261) {
    uint8_t challenge[16];
    if (!ReadChallenge(challenge) || !SendResponse(challenge, password)) return false;
  }
  uint32_t result = 1;
  if (!ReadResult(result) || result != 0) return false;
  return SendClientInit(shared) && ReadServerInit();
}

bool RfbTestClient::SetPixelFormat(const PixelFormat &f) {
  uint8_t b[20] = {0};
  uint8_t *p = b + 4;
  p[0] = f.bitsPerPixel;
  p[1] = f.depth;
  p[2] = f.bigEndian;
  p[3] = f.trueColour;
  Put16(p + 4, f.redMax);
  Put16(p + 6, f.greenMax);
  Put16(p + 8, f.blueMax);
  p[10] = f.redShift;
  p[11] = f.greenShift;
  p[12] = f.blueShift;
  if (!Write(b, sizeof(b))) return false;
  format = f;
  if (decoder)
    decoder->SetFormat(format);  // the connection's ZRLE stream continues, as in any client
  else
    decoder.reset(new WireDecoder(format, width, height));
  return true;
}

bool RfbTestClient::SetEncodings(const std::vector<int32_t> &encodings) {
  std::vector<uint8_t> b(4 + 4 * encodings.size());
  b[0] = 2;
  Put16(&b[2], (unsigned)encodings.size());
  for (size_t i = 0; i < encodings.size(); i++) Put32(&b[4 + 4 * i], (uint32_t)encodings[i]);
  return Write(b.data(), b.size());
}

bool RfbTestClient::RequestUpdate(bool incremental, int x, int y, int w, int h) {
  uint8_t b[10] = {3, (uint8_t)(incremental ? 1 : 0)};
  Put16(b + 2, (unsigned)x);
  Put16(b + 4, (unsigned)y);
  Put16(b + 6, (unsigned)w);
  Put16(b + 8, (unsigned)h);
  return Write(b, sizeof(b));
}

bool RfbTestClient::KeyEvent(uint32_t keysym, bool down) {
  uint8_t b[8] = {4, (uint8_t)(down ? 1 : 0)};
  Put32(b + 4, keysym);
  return Write(b, sizeof(b));
}

bool RfbTestClient::PointerEvent(uint8_t mask, int x, int y) {
  uint8_t b[6] = {5, mask};
  Put16(b + 2, (unsigned)x);
  Put16(b + 4, (unsigned)y);
  return Write(b, sizeof(b));
}

bool RfbTestClient::CutText(const std::string &text) {
  std::vector<uint8_t> b(8 + text.size());
  b[0] = 6;
  Put32(&b[4], (uint32_t)text.size());
  memcpy(b.data() + 8, text.data(), text.size());
  return Write(b.data(), b.size());
}

RfbTestClient::MessageType RfbTestClient::ReadMessage() {
  uint8_t type;
  if (!Read(&type, 1)) return MsgNone;
  switch (type) {
  case 0:
    return ReadUpdateBody() ? MsgUpdate : MsgNone;
  case 1: {
    uint8_t b[5];
    if (!Read(b, 5)) return MsgNone;
    unsigned n = Get16(b + 3);
    std::vector<uint8_t> data((size_t)n * 6);
    if (n && !Read(data.data(), data.size())) return MsgNone;
    colourMap.assign((size_t)n * 3, 0);
    for (unsigned i = 0; i < n * 3; i++) colourMap[i] = Get16(&data[2 * i]);
    return MsgColourMap;
  }
  case 2:
    return MsgBell;
  case 3: {
    uint8_t b[7];
    if (!Read(b, 7)) return MsgNone;
    uint32_t n = Get32(b + 3);
    if (n > (64u << 20)) return MsgNone;
    lastCutText.assign(n, '\0');
    if (n && !Read(&lastCutText[0], n)) return MsgNone;
    return MsgCutText;
  }
  default:
    return MsgNone;
  }
}

bool RfbTestClient::ReadUpdate() {
  for (;;) {
    MessageType t = ReadMessage();
    if (t == MsgNone) return false;
    if (t == MsgUpdate) return true;
  }
}

// The framing of a Tight rectangle: the control byte, then a fill colour, a JPEG image or the filtered data
// (as it is when shorter than 12 bytes, else after a compact length).
bool RfbTestClient::TakeTight(const Rect &r, const std::function<uint8_t *(size_t)> &take) {
  const size_t bpp = format.bitsPerPixel / 8;
  const size_t tpb = format.bitsPerPixel == 32 && format.trueColour && format.depth == 24 && format.redMax == 255 &&
                             format.greenMax == 255 && format.blueMax == 255
                         ? 3
                         : bpp;
  auto compactLength = [&](size_t &length) {
    length = 0;
    for (int k = 0; k < 3; k++) {
      uint8_t *b = take(1);
      if (!b) return false;
      length |= (size_t)(k < 2 ? *b & 0x7F : *b) << (7 * k);
      if (k == 2 || !(*b & 0x80)) break;
    }
    return true;
  };
  uint8_t *c = take(1);
  if (!c) return false;
  const unsigned type = *c >> 4;
  size_t length = 0;
  if (type == 8) return take(tpb) != nullptr;
  if (type == 9) return compactLength(length) && take(length);
  if (type > 7) return false;
  unsigned filter = 0;
  if (type & 4) {
    uint8_t *f = take(1);
    if (!f) return false;
    filter = *f;
  }
  size_t data = (size_t)r.w * r.h * tpb;
  if (filter == 1) {
    const uint8_t *n = take(1);
    if (!n) return false;
    const size_t colours = (size_t)*n + 1;  // read now: the next take moves the data
    if (!take(colours * tpb)) return false;
    data = colours == 2 ? (size_t)((r.w + 7) / 8) * r.h : (size_t)r.w * r.h;
  } else if (filter > 2) {
    return false;
  }
  if (data < 12) return take(data) != nullptr;
  return compactLength(length) && take(length);
}

// Reads the complete wire data of each rectangle (framing from the encoding's layout) and decodes it.
bool RfbTestClient::ReadUpdateBody() {
  uint8_t b[3];
  if (!Read(b, 3)) return false;
  const unsigned count = Get16(b + 1);
  lastRects.clear();
  if (!decoder) return false;
  lastBytes = 4;
  const size_t bpp = format.bitsPerPixel / 8;
  for (unsigned i = 0; i < count; i++) {
    std::vector<uint8_t> data(12);
    if (!Read(data.data(), 12)) return false;
    Rect r{Get16(&data[0]), Get16(&data[2]), Get16(&data[4]), Get16(&data[6]), (int32_t)Get32(&data[8]), 0, 0};
    auto take = [&](size_t n) -> uint8_t * {
      size_t at = data.size();
      data.resize(at + n);
      if (n && !Read(&data[at], n)) return nullptr;
      return &data[at];
    };
    // Pseudo-rectangles (rich cursor, pointer position, desktop size) carry no pixels of the picture.
    if (r.encoding == -239) {
      const size_t pixels = (size_t)r.w * r.h * bpp, mask = (size_t)((r.w + 7) / 8) * r.h;
      uint8_t *p = take(pixels + mask);
      if (!p && pixels + mask) return false;
      cursor.hotX = r.x;
      cursor.hotY = r.y;
      cursor.w = r.w;
      cursor.h = r.h;
      cursor.pixels.assign(data.begin() + 12, data.begin() + 12 + (long)pixels);
      cursor.mask.assign(data.begin() + 12 + (long)pixels, data.end());
      cursor.count++;
      lastRects.push_back(r);
      lastBytes += data.size();
      continue;
    }
    if (r.encoding == -232) {
      pointerX = r.x;
      pointerY = r.y;
      pointerMoves++;
      lastRects.push_back(r);
      lastBytes += 12;
      continue;
    }
    if (r.encoding == -223) {
      width = r.w;
      height = r.h;
      decoder.reset(new WireDecoder(format, width, height));
      lastRects.push_back(r);
      lastBytes += 12;
      continue;
    }
    switch (r.encoding) {
    case 0:
      if (!take((size_t)r.w * r.h * bpp)) return false;
      break;
    case 1: {
      uint8_t *p = take(4);
      if (!p) return false;
      r.srcX = Get16(p);
      r.srcY = Get16(p + 2);
      break;
    }
    case 2:
    case 4: {
      uint8_t *p = take(4);
      if (!p) return false;
      uint32_t n = Get32(p);
      if (n > (uint32_t)r.w * r.h) return false;
      if (!take(bpp + n * (bpp + (r.encoding == 2 ? 8 : 4)))) return false;
      break;
    }
    case 5:
      for (int ty = 0; ty < r.h; ty += 16) {
        for (int tx = 0; tx < r.w; tx += 16) {
          const int tw = r.w - tx < 16 ? r.w - tx : 16, th = r.h - ty < 16 ? r.h - ty : 16;
          uint8_t *m = take(1);
          if (!m) return false;
          const uint8_t mask = *m;
          if (mask & 1) {
            if (!take((size_t)tw * th * bpp)) return false;
            continue;
          }
          if ((mask & 2) && !take(bpp)) return false;
          if ((mask & 4) && !take(bpp)) return false;
          if (mask & 8) {
            uint8_t *c = take(1);
            if (!c) return false;
            const unsigned n = *c;
            if (!take(n * ((mask & 16) ? bpp + 2 : 2))) return false;
          }
        }
      }
      break;
    case 16: {
      uint8_t *p = take(4);
      if (!p) return false;
      uint32_t n = Get32(p);
      if (n > (256u << 20)) return false;
      if (!take(n)) return false;
      break;
    }
    case 7:
      if (!TakeTight(r, take)) return false;
      break;
    default:
      return false;
    }
    if (decode) {
      try {
        decoder->DecodeRect(data.data(), data.size());
      } catch (const DecodeError &) {
        return false;
      }
    }
    lastRects.push_back(r);
    lastBytes += data.size();
  }
  updates++;
  return true;
}

uint32_t RfbTestClient::PixelAt(int x, int y) const {
  if (!decoder || x < 0 || y < 0 || x >= width || y >= height) return 0;
  const int bpp = decoder->BytesPerPixel();
  const uint8_t *p = &decoder->frame[((size_t)y * width + x) * bpp];
  uint32_t v = 0;
  for (int i = 0; i < bpp; i++) v |= (uint32_t)p[i] << (8 * (format.bigEndian ? bpp - 1 - i : i));
  return v;
}
