// Fuzzes what a browser sends to the WebSocket layer: the first byte picks the handshake parser or the frame
// parser; frames are fed in pieces whose sizes come from the input, so headers and payloads are cut
// everywhere. Checks the parser's own promises: it never takes more than it is given, data events point
// into the given bytes, and after an end it takes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvwebsocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  if (data[0] & 1) {
    orvws::Handshake hs;
    if (orvws::ParseHandshake(reinterpret_cast<const char *>(data + 1), size - 1, &hs) == orvws::Upgrade::kValid) {
      if (hs.key.size() != 24 || hs.path.empty() || hs.path[0] != '/') abort();
      if (orvws::SwitchingProtocols(hs).find("Sec-WebSocket-Accept: ") == std::string::npos) abort();
    }
    return 0;
  }
  const size_t step = 1 + data[1] % 64;
  std::vector<uint8_t> bytes(data + 2, data + size);
  orvws::FrameParser parser(1 << 16);
  bool ended = false;
  for (size_t at = 0; at < bytes.size();) {
    size_t piece = std::min(step, bytes.size() - at);
    orvws::FrameParser::Event e;
    size_t n = parser.Parse(bytes.data() + at, piece, &e);
    if (n > piece) abort();
    if (ended && n != 0) abort();
    if (e.kind == orvws::FrameParser::kData &&
        (e.data < bytes.data() + at || e.data + e.size > bytes.data() + at + n || e.size == 0))
      abort();
    if (e.kind == orvws::FrameParser::kClose || e.kind == orvws::FrameParser::kFail) {
      if (ended) break;
      ended = true;
      continue;
    }
    if (e.kind == orvws::FrameParser::kNeedMore && n != piece) abort();
    at += n;
  }
  return 0;
}
