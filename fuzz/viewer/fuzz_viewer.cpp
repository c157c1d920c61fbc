// libFuzzer target for Glimra: the bytes a server sends, from the version exchange (the TLS type's
// version and subtype exchange included, up to the TLS handshake) through the server messages and every
// rectangle decoder (Tight with its zlib streams and JPEG among them), in each of the four local pixel
// formats.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "glimraproto.h"

namespace {

class Quiet : public glimra::ConnectionEvents {
public:
  explicit Quiet(glimra::RfbConnection *&conn) : conn_(conn) {}
  void Fatal(const std::string &) override {}
  void AuthRequest(uint8_t challenge[16]) override { conn_->SendAuthResponse(challenge); }
  void Setup(int, int, const std::string &) override {}
  void Bell() override {}
  void CutText(std::string) override {}
  void Invalidate(int, int, int, int) override {}

private:
  glimra::RfbConnection *&conn_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2) return 0;
  // Byte 0: the pixel-format choice and whether the handshake is included; byte 1: the framebuffer size
  // for a run that starts with the server messages.
  glimra::ConnectionOptions opts;
  opts.pixelFormat = data[0] & 3;
  const bool handshake = (data[0] & 4) != 0;
  const int side = 1 + data[1] % 96;
  // Bit 4: only encrypted connections are taken.
  opts.encryptedOnly = (data[0] & 16) != 0;
  glimra::MemoryReader in(data + 2, size - 2);
  glimra::RfbConnection *ptr = nullptr;
  Quiet events(ptr);
  glimra::RfbConnection conn(opts, events);
  ptr = &conn;
  conn.SetDisplayColours((data[0] & 8) ? 16 : 256);
  conn.SetFramebufferLimit(128 * 128);
  conn.UseReader(&in);
  if (handshake) {
    conn.Session();
  } else if (conn.PrepareFamily(side, side + (data[1] >> 7))) {
    while (conn.HandleServerMessage()) {
    }
  }
  return 0;
}
