#include "orvwebsocket.h"

#include <openssl/evp.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "orvlog.h"

namespace orvws {

namespace {

const char kGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Whether a comma-separated header value lists the token (case-insensitive).
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view item = Trim(list.substr(0, comma));
    if (EqualNoCase(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// A key is the base64 form of 16 bytes: 22 characters and "==".
bool ValidKey(std::string_view key) {
  if (key.size() != 24 || key[22] != '=' || key[23] != '=') return false;
  for (size_t i = 0; i < 22; ++i)
    if (!IsBase64Char(key[i])) return false;
  return true;
}

bool ValidCloseStatus(uint16_t s) {
  return (s >= 1000 && s <= 1003) || (s >= 1007 && s <= 1014) || (s >= 3000 && s <= 4999);
}

void Unmask(uint8_t *p, size_t n, const uint8_t mask[4], uint64_t offset) {
  uint8_t m8[8];
  for (int k = 0; k < 8; ++k) m8[k] = mask[(offset + static_cast<uint64_t>(k)) & 3];
  uint64_t m;
  memcpy(&m, m8, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    memcpy(&w, p + i, 8);
    w ^= m;
    memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) p[i] ^= m8[i & 7];
}

}  // namespace

const char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\n"
    "Sec-WebSocket-Version: 13\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n\r\n";

Upgrade ParseHandshake(const char *head, size_t length, Handshake *out) {
  std::string_view text(head, length);
  size_t eol = text.find('\n');
  std::string_view requestLine = text.substr(0, eol);
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
  text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);

  bool badLine = false, host = false;
  int keys = 0, versions = 0, upgrades = 0;
  std::string_view key, version, upgrade;
  std::string connection, protocols;
  while (!text.empty()) {
    eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // Folded continuation lines and lines without a name are not taken.
    if (colon == std::string_view::npos || colon == 0 || IsSpace(line.front())) {
      badLine = true;
      continue;
    }
    std::string_view name = line.substr(0, colon);
    std::string_view value = Trim(line.substr(colon + 1));
    if (EqualNoCase(name, "Host")) {
      host = true;
    } else if (EqualNoCase(name, "Upgrade")) {
      upgrade = value;
      ++upgrades;
    } else if (EqualNoCase(name, "Connection")) {
      connection.append(",").append(value);
    } else if (EqualNoCase(name, "Sec-WebSocket-Key")) {
      key = value;
      ++keys;
    } else if (EqualNoCase(name, "Sec-WebSocket-Version")) {
      version = value;
      ++versions;
    } else if (EqualNoCase(name, "Sec-WebSocket-Protocol")) {
      protocols.append(",").append(value);
    }
  }

  bool attempt = upgrades > 0 || keys > 0 || versions > 0 || HasToken(connection, "upgrade");
  if (!attempt) return Upgrade::kNone;

  // GET <target> HTTP/1.1, single blanks.
  size_t sp1 = requestLine.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || requestLine.find(' ', sp2 + 1) != std::string_view::npos)
    return Upgrade::kMalformed;
  std::string_view method = requestLine.substr(0, sp1);
  std::string_view target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view httpVersion = requestLine.substr(sp2 + 1);
  if (method != "GET" || httpVersion != "HTTP/1.1" || target.empty() || target.front() != '/')
    return Upgrade::kMalformed;
  if (badLine || !host || upgrades != 1 || keys != 1 || versions != 1) return Upgrade::kMalformed;
  if (!HasToken(upgrade, "websocket") || !HasToken(connection, "upgrade")) return Upgrade::kMalformed;
  if (version != "13" || !ValidKey(key)) return Upgrade::kMalformed;

  if (out != nullptr) {
    out->path = std::string(target.substr(0, target.find('?')));
    out->key = std::string(key);
    out->binary = HasToken(protocols, "binary");
  }
  return Upgrade::kValid;
}

std::string AcceptKey(const std::string &key) {
  std::string input = key + kGuid;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &digestLength, EVP_sha1(), nullptr) != 1) return {};
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(digestLength));
  return std::string(reinterpret_cast<char *>(encoded), static_cast<size_t>(n));
}

std::string SwitchingProtocols(const Handshake &handshake) {
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ";
  answer += AcceptKey(handshake.key);
  answer += "\r\n";
  if (handshake.binary) answer += "Sec-WebSocket-Protocol: binary\r\n";
  answer += "\r\n";
  return answer;
}

size_t ServerFrameHeader(uint8_t out[10], Opcode opcode, uint64_t payloadLength) {
  out[0] = static_cast<uint8_t>(0x80 | opcode);
  if (payloadLength < 126) {
    out[1] = static_cast<uint8_t>(payloadLength);
    return 2;
  }
  if (payloadLength <= 0xffff) {
    out[1] = 126;
    out[2] = static_cast<uint8_t>(payloadLength >> 8);
    out[3] = static_cast<uint8_t>(payloadLength);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i) out[2 + i] = static_cast<uint8_t>(payloadLength >> (56 - 8 * i));
  return 10;
}

FrameParser::Event FrameParser::Fail(uint16_t status) {
  Event e;
  e.kind = kFail;
  e.status = status;
  ended = true;
  endEvent = e;
  return e;
}

// Checks a complete header and sets up its payload; false with the event filled when the frame is refused.
bool FrameParser::HeaderComplete(Event *event) {
  const uint8_t b0 = header[0], b1 = header[1];
  fin = (b0 & 0x80) != 0;
  opcode = b0 & 0x0f;
  uint64_t length = b1 & 0x7f;
  size_t at = 2;
  if (length == 126) {
    length = (uint64_t{header[2]} << 8) | header[3];
    at = 4;
  } else if (length == 127) {
    length = 0;
    for (int i = 0; i < 8; ++i) length = (length << 8) | header[2 + i];
    at = 10;
  }
  if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0 || (length >> 63) != 0) {
    *event = Fail(kProtocolError);
    return false;
  }
  memcpy(mask, header + at, 4);
  if (opcode & 0x8) {
    if ((opcode != Opcode::kClose && opcode != Opcode::kPing && opcode != Opcode::kPong) || !fin ||
        length > sizeof(control)) {
      *event = Fail(kProtocolError);
      return false;
    }
  } else {
    if (opcode > Opcode::kBinary || (opcode == Opcode::kContinuation) != messageOpen) {
      *event = Fail(kProtocolError);
      return false;
    }
    if (opcode == Opcode::kText) {
      *event = Fail(kUnsupportedData);
      return false;
    }
    if (length > maxPayload) {
      *event = Fail(kTooBig);
      return false;
    }
    messageOpen = !fin;
  }
  remaining = length;
  maskOffset = 0;
  controlHave = 0;
  inPayload = true;
  return true;
}

size_t FrameParser::Parse(uint8_t *in, size_t length, Event *event) {
  *event = Event();
  if (ended) {
    *event = endEvent;
    return 0;
  }
  size_t taken = 0;
  for (;;) {
    if (!inPayload) {
      size_t need = 2;
      for (;;) {
        if (headerHave >= 2) {
          const uint8_t len7 = header[1] & 0x7f;
          need = 2 + (len7 == 126 ? 2 : len7 == 127 ? 8 : 0) + ((header[1] & 0x80) ? 4 : 0);
        }
        if (headerHave >= need || taken == length) break;
        header[headerHave++] = in[taken++];
      }
      if (headerHave < need) return taken;
      headerHave = 0;
      if (!HeaderComplete(event)) return taken;
    }
    if (opcode & 0x8) {
      size_t n = length - taken;
      if (n > remaining) n = static_cast<size_t>(remaining);
      memcpy(control + controlHave, in + taken, n);
      Unmask(control + controlHave, n, mask, maskOffset);
      controlHave += n;
      maskOffset += n;
      remaining -= n;
      taken += n;
      if (remaining > 0) return taken;
      inPayload = false;
      event->data = control;
      event->size = controlHave;
      if (opcode == Opcode::kPing) {
        event->kind = kPing;
      } else if (opcode == Opcode::kPong) {
        event->kind = kPong;
      } else {
        uint16_t status = kNoStatus;
        if (controlHave == 1) {
          *event = Fail(kProtocolError);
          return taken;
        }
        if (controlHave >= 2) {
          status = static_cast<uint16_t>((control[0] << 8) | control[1]);
          if (!ValidCloseStatus(status)) {
            *event = Fail(kProtocolError);
            return taken;
          }
        }
        event->kind = kClose;
        event->status = status;
        event->data = control + (controlHave >= 2 ? 2 : 0);
        event->size = controlHave >= 2 ? controlHave - 2 : 0;
        ended = true;
        endEvent = *event;
        endEvent.data = nullptr;
        endEvent.size = 0;
      }
      return taken;
    }
    size_t n = length - taken;
    if (n > remaining) n = static_cast<size_t>(remaining);
    Unmask(in + taken, n, mask, maskOffset);
    maskOffset += n;
    remaining -= n;
    taken += n;
    if (remaining == 0) inPayload = false;
    if (n > 0) {
      event->kind = kData;
      event->data = in + taken - n;
      event->size = n;
      return taken;
    }
    if (taken == length) return taken;
    // An empty data frame: go on with the next header.
  }
}

}  // namespace orvws

using orvws::FrameParser;

OrvWebSocketStream::OrvWebSocketStream(OrvStream *lowerStream, const char *pending, size_t pendingLength)
    : lower(lowerStream), buffer(new uint8_t[kBufferSize]) {
  if (pending != nullptr && pendingLength > 0) {
    if (pendingLength > kBufferSize) pendingLength = kBufferSize;
    memcpy(buffer, pending, pendingLength);
    bufferEnd = pendingLength;
  }
}

OrvWebSocketStream::~OrvWebSocketStream() {
  delete lower;
  delete[] buffer;
}

bool OrvWebSocketStream::Fill() {
  while (dataLeft == 0) {
    if (readEnded) return false;
    if (bufferStart == bufferEnd) {
      bufferStart = bufferEnd = 0;
      int n = lower->ReadSome(reinterpret_cast<char *>(buffer), static_cast<int>(kBufferSize));
      if (n <= 0) {
        readEnded = true;
        return false;
      }
      bufferEnd = static_cast<size_t>(n);
    }
    FrameParser::Event event;
    bufferStart += parser.Parse(buffer + bufferStart, bufferEnd - bufferStart, &event);
    switch (event.kind) {
      case FrameParser::kNeedMore:
      case FrameParser::kPong:
        break;
      case FrameParser::kData:
        dataAt = event.data;
        dataLeft = event.size;
        break;
      case FrameParser::kPing:
        if (!SendFrame(orvws::kPong, reinterpret_cast<const char *>(event.data), event.size, nullptr, 0)) {
          readEnded = true;
          return false;
        }
        break;
      case FrameParser::kClose:
        orvlog.Print(1, "orvwebsocket : peer closed with status %u\n", static_cast<unsigned>(event.status));
        SendClose(event.status == orvws::kNoStatus ? static_cast<uint16_t>(orvws::kNormal) : event.status);
        readEnded = true;
        return false;
      case FrameParser::kFail:
        orvlog.Print(1, "orvwebsocket : protocol error, closing with status %u\n",
                     static_cast<unsigned>(event.status));
        SendClose(event.status);
        readEnded = true;
        return false;
    }
  }
  return true;
}

BOOL OrvWebSocketStream::ReadAll(char *out, int length) {
  if (length < 0) return FALSE;
  size_t want = static_cast<size_t>(length);
  while (want > 0) {
    if (!Fill()) return FALSE;
    size_t n = want < dataLeft ? want : dataLeft;
    memcpy(out, dataAt, n);
    out += n;
    want -= n;
    dataAt += n;
    dataLeft -= n;
  }
  return TRUE;
}

int OrvWebSocketStream::ReadSome(char *out, int length) {
  if (length <= 0) return -1;
  if (!Fill()) return 0;
  size_t n = static_cast<size_t>(length) < dataLeft ? static_cast<size_t>(length) : dataLeft;
  memcpy(out, dataAt, n);
  dataAt += n;
  dataLeft -= n;
  return static_cast<int>(n);
}

BOOL OrvWebSocketStream::SendFrame(orvws::Opcode opcode, const char *first, size_t firstLength, const char *second,
                                   size_t secondLength) {
  uint8_t header[10 + 64];
  std::lock_guard<std::mutex> guard(sendLock);
  if (closeSent) return FALSE;
  size_t headerLength = orvws::ServerFrameHeader(header, opcode, firstLength + secondLength);
  // A short first piece joins the header, so a frame is at most two pieces for the lower stream.
  if (second != nullptr && secondLength > 0 && firstLength <= 64) {
    if (firstLength > 0) memcpy(header + headerLength, first, firstLength);
    headerLength += firstLength;
    first = second;
    firstLength = secondLength;
    second = nullptr;
    secondLength = 0;
  }
  BOOL ok = lower->SendAll2(reinterpret_cast<const char *>(header), static_cast<int>(headerLength), first,
                            static_cast<int>(firstLength));
  if (ok && second != nullptr && secondLength > 0) ok = lower->SendAll(second, static_cast<int>(secondLength));
  if (!ok) {
    // Part of a frame may have gone out: nothing more can follow it.
    closeSent = true;
    return FALSE;
  }
  ++framesSent;
  if (opcode == orvws::kClose) closeSent = true;
  return TRUE;
}

BOOL OrvWebSocketStream::SendAll(const char *data, int length) {
  if (length < 0) return FALSE;
  return SendFrame(orvws::kBinary, data, static_cast<size_t>(length), nullptr, 0);
}

BOOL OrvWebSocketStream::SendAll2(const char *first, int firstLength, const char *second, int secondLength) {
  if (firstLength < 0 || secondLength < 0) return FALSE;
  return SendFrame(orvws::kBinary, first, static_cast<size_t>(firstLength), second,
                   static_cast<size_t>(secondLength));
}

BOOL OrvWebSocketStream::SendGather(const OrvPiece *pieces, int count) {
  if (count < 0) return FALSE;
  size_t total = 0;
  for (int i = 0; i < count; ++i) total += pieces[i].length;
  if (total <= 64) {
    // Short: one copy joins the pieces and the frame goes out the usual way.
    char joined[64];
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
      if (pieces[i].length) memcpy(joined + at, pieces[i].data, pieces[i].length);
      at += pieces[i].length;
    }
    return SendFrame(orvws::kBinary, joined, at, nullptr, 0);
  }
  uint8_t header[10];
  std::vector<OrvPiece> all;
  all.reserve(static_cast<size_t>(count) + 1);
  std::lock_guard<std::mutex> guard(sendLock);
  if (closeSent) return FALSE;
  all.push_back({reinterpret_cast<const char *>(header), orvws::ServerFrameHeader(header, orvws::kBinary, total)});
  all.insert(all.end(), pieces, pieces + count);
  if (!lower->SendGather(all.data(), static_cast<int>(all.size()))) {
    closeSent = true;
    return FALSE;
  }
  ++framesSent;
  return TRUE;
}

BOOL OrvWebSocketStream::SendClose(uint16_t status) {
  const char payload[2] = {static_cast<char>(status >> 8), static_cast<char>(status & 0xff)};
  return SendFrame(orvws::kClose, payload, sizeof(payload), nullptr, 0);
}

BOOL OrvWebSocketStream::Close() {
  if (!readEnded) SendClose(orvws::kNormal);
  return lower->Close();
}
