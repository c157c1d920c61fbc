// Runs an encoder the way the encode manager does: formats applied, one client buffer sized by
// OutputBufferSize for the whole screen, followed by a guard zone that must stay untouched.
#ifndef TESTS_ENCODERS_HARNESS_H
#define TESTS_ENCODERS_HARNESS_H

#include <string.h>

#include <memory>
#include <vector>

#include "orvencodecorre.h"
#include "orvencodehext.h"
#include "orvencoder.h"
#include "orvencoderre.h"
#include "orvencodetight.h"
#include "orvencodezrle.h"
#include "rfbrect.h"
#include "refpixels.h"

inline std::unique_ptr<orvEncoder> NewEncoder(int encoding) {
  switch (encoding) {
    case orvEncodingRaw:
      return std::unique_ptr<orvEncoder>(new orvEncoder);
    case orvEncodingRRE:
      return std::unique_ptr<orvEncoder>(new orvEncodeRRE);
    case orvEncodingCoRRE:
      return std::unique_ptr<orvEncoder>(new orvEncodeCoRRE);
    case orvEncodingHextile:
      return std::unique_ptr<orvEncoder>(new orvEncodeHexT);
    case orvEncodingZRLE:
      return std::unique_ptr<orvEncoder>(new orvEncodeZRLE);
    case orvEncodingTight:
      return std::unique_ptr<orvEncoder>(new orvEncodeTight);
  }
  return nullptr;
}

inline const char *EncodingName(int encoding) {
  switch (encoding) {
    case orvEncodingRaw:
      return "raw";
    case orvEncodingRRE:
      return "RRE";
    case orvEncodingCoRRE:
      return "CoRRE";
    case orvEncodingHextile:
      return "Hextile";
    case orvEncodingZRLE:
      return "ZRLE";
    case orvEncodingTight:
      return "Tight";
  }
  return "?";
}

// Tight here runs without JPEG, so that it must decode exactly like the others.
const int kAllEncodings[] = {orvEncodingRaw,     orvEncodingRRE,  orvEncodingCoRRE,
                             orvEncodingHextile, orvEncodingZRLE, orvEncodingTight};

class EncoderRig {
public:
  static constexpr size_t kGuard = 256;
  static constexpr uint8_t kGuardByte = 0xA5;

  EncoderRig(int encoding, const Screen &screen, const PixelFormat &client)
      : encoder(NewEncoder(encoding)), screen(screen) {
    // As the encode manager does: the local format first (refused while no client format is set).
    encoder->ApplyLocalFormat(screen.format, screen.width);
    formatsOk = encoder->ApplyRemoteFormat(client);
    Resize();
  }
  // Sizes the client buffer afresh, as the encode manager does when the required size changes.
  void Resize() {
    bound = encoder->OutputBufferSize((unsigned)screen.width, (unsigned)screen.height);
    buffer.assign(bound + kGuard, kGuardByte);
  }
  // RectCount, then EncodeRect into the client buffer; returns the bytes written.
  unsigned Encode(const rfb::Rect &r) {
    count = encoder->RectCount(r);
    memset(buffer.data(), 0, bound);
    return encoder->EncodeRect(screen.pixels.data(), buffer.data(), r);
  }
  bool GuardIntact() const {
    for (size_t i = bound; i < buffer.size(); i++)
      if (buffer[i] != kGuardByte) return false;
    return true;
  }
  const uint8_t *Data() const { return buffer.data(); }

  std::unique_ptr<orvEncoder> encoder;
  const Screen &screen;
  bool formatsOk = false;
  unsigned bound = 0;
  unsigned count = 0;
  std::vector<uint8_t> buffer;
};

#endif
