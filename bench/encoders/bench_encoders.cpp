// Every encoder on a full 1920 x 1080 screen of three kinds of content (a desktop with windows and text, a
// photograph-like gradient with noise, one colour), for a 32-bit client.
// Counters: Mpixel/s; bytes/pixel (encoded bytes per screen pixel); vs_raw = time of the raw encoder over the
// same screen in the same iterations / time of this encoder (1.0: as fast as raw).
// ZRLE_vs_zlib also deflates the client's raw pixels with zlib alone, at the same level and with one stream
// and a sync flush per screen like ZRLE: speed_vs_zlib = zlib time / ZRLE time (above 1: ZRLE is faster),
// size_vs_zlib = ZRLE bytes / zlib bytes (below 1: ZRLE is smaller).
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <vector>

#include "orvencodecorre.h"
#include "orvencodehext.h"
#include "orvencoder.h"
#include "orvencoderre.h"
#include "orvencodezrle.h"
#include "rfbrect.h"
#include "refpixels.h"

namespace {

const int W = 1920, H = 1080;

enum Content { desktop, photo, solid };

const Screen &Picture(Content c) {
  static std::unique_ptr<Screen> screens[3];
  if (!screens[c]) {
    screens[c].reset(new Screen(kLocal32, W, H));
    if (c == desktop) PaintDesktop(*screens[c], 1);
    if (c == photo) PaintPhoto(*screens[c], 2);
    if (c == solid) screens[c]->FillRect(0, 0, W, H, screens[c]->Colour(0, 128, 128));
  }
  return *screens[c];
}

std::unique_ptr<orvEncoder> Make(int encoding, const Screen &s) {
  std::unique_ptr<orvEncoder> e;
  switch (encoding) {
  case orvEncodingRaw: e.reset(new orvEncoder); break;
  case orvEncodingRRE: e.reset(new orvEncodeRRE); break;
  case orvEncodingCoRRE: e.reset(new orvEncodeCoRRE); break;
  case orvEncodingHextile: e.reset(new orvEncodeHexT); break;
  case orvEncodingZRLE: e.reset(new orvEncodeZRLE); break;
  }
  e->ApplyLocalFormat(s.format, s.width);
  e->ApplyRemoteFormat(kClient32LE);
  return e;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void Encode(benchmark::State &state, int encoding, Content content) {
  const Screen &s = Picture(content);
  auto enc = Make(encoding, s);
  auto raw = Make(orvEncodingRaw, s);
  std::vector<uint8_t> out(enc->OutputBufferSize(W, H)), rawOut(raw->OutputBufferSize(W, H));
  const rfb::Rect screen(0, 0, W, H);
  double encodeTime = 0, rawTime = 0, bytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    enc->RectCount(screen);
    unsigned n = enc->EncodeRect(s.pixels.data(), out.data(), screen);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    raw->EncodeRect(s.pixels.data(), rawOut.data(), screen);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    encodeTime += Seconds(t0, t1);
    rawTime += Seconds(t1, t2);
    bytes += n;
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double pixels = (double)W * H * state.iterations();
  state.counters["Mpixel/s"] = pixels / 1e6 / encodeTime;
  state.counters["bytes/pixel"] = bytes / pixels;
  state.counters["vs_raw"] = rawTime / encodeTime;
}

// ZRLE against zlib alone deflating the same client pixels.
void ZrleVsZlib(benchmark::State &state, Content content) {
  const Screen &s = Picture(content);
  auto enc = Make(orvEncodingZRLE, s);
  std::vector<uint8_t> out(enc->OutputBufferSize(W, H));
  std::vector<uint8_t> pixels((size_t)W * H * 4);
  const rfb::Rect screen(0, 0, W, H);
  enc->ConvertRect(s.pixels.data(), pixels.data(), screen);
  z_stream zs;
  memset(&zs, 0, sizeof(zs));
  deflateInit(&zs, Z_DEFAULT_COMPRESSION);
  std::vector<uint8_t> zout(deflateBound(&zs, pixels.size()) + 64);
  double zrleTime = 0, zlibTime = 0, zrleBytes = 0, zlibBytes = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    unsigned n = enc->EncodeRect(s.pixels.data(), out.data(), screen);
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    zs.next_in = pixels.data();
    zs.avail_in = (uInt)pixels.size();
    zs.next_out = zout.data();
    zs.avail_out = (uInt)zout.size();
    deflate(&zs, Z_SYNC_FLUSH);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    zrleTime += Seconds(t0, t1);
    zlibTime += Seconds(t1, t2);
    zrleBytes += n;
    zlibBytes += (double)(zout.size() - zs.avail_out);
    state.SetIterationTime(Seconds(t0, t1));
  }
  deflateEnd(&zs);
  const double px = (double)W * H * state.iterations();
  state.counters["Mpixel/s"] = px / 1e6 / zrleTime;
  state.counters["zlib_Mpixel/s"] = px / 1e6 / zlibTime;
  state.counters["bytes/pixel"] = zrleBytes / px;
  state.counters["zlib_bytes/pixel"] = zlibBytes / px;
  state.counters["speed_vs_zlib"] = zlibTime / zrleTime;
  state.counters["size_vs_zlib"] = zrleBytes / zlibBytes;
}

#define ENCODER_BENCH(name, encoding)                                                                    \
  BENCHMARK_CAPTURE(Encode, name##_desktop, encoding, desktop)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(Encode, name##_photo, encoding, photo)->UseManualTime()->Unit(benchmark::kMillisecond);     \
  BENCHMARK_CAPTURE(Encode, name##_solid, encoding, solid)->UseManualTime()->Unit(benchmark::kMillisecond);

ENCODER_BENCH(Raw, orvEncodingRaw)
ENCODER_BENCH(RRE, orvEncodingRRE)
ENCODER_BENCH(CoRRE, orvEncodingCoRRE)
ENCODER_BENCH(Hextile, orvEncodingHextile)
ENCODER_BENCH(ZRLE, orvEncodingZRLE)

BENCHMARK_CAPTURE(ZrleVsZlib, desktop, desktop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZrleVsZlib, photo, photo)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZrleVsZlib, solid, solid)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
