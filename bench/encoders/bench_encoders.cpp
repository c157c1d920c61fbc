// Every encoder on a full 1920 x 1080 screen of three kinds of content (a desktop with windows and text, a
// photograph-like gradient with noise, one colour), for a 32-bit client. Tight runs without JPEG and, as
// Tight_q6, with JPEG quality level 6.
// Counters: Mpixel/s; bytes/pixel (encoded bytes per screen pixel); vs_raw = time of the raw encoder over the
// same screen in the same iterations / time of this encoder (1.0: as fast as raw).
// ZRLE_vs_zlib also deflates the client's raw pixels with zlib alone, at the same level and with one stream
// and a sync flush per screen like ZRLE: speed_vs_zlib = zlib time / ZRLE time (above 1: ZRLE is faster),
// size_vs_zlib = ZRLE bytes / zlib bytes (below 1: ZRLE is smaller).
// Corpus/<encoder>_<item>: every encoder over the frames of the corpus (bench/corpus), each frame encoding
// the area that changed from the frame before (the whole screen for still content). Counters: Mpixel/s of
// changed pixels; bytes/pixel per changed pixel; cpu_ms_per_frame (the encoding thread's CPU time); and
// against ZRLE encoding the same frames in the same iterations, bytes_vs_zrle and cpu_vs_zrle (below 1:
// fewer bytes, less CPU than ZRLE); first_bytes_vs_zrle compares the first frame alone, sent by fresh
// encoders (a still screen sent again finds itself in ZRLE's zlib window when it is small).
#include <benchmark/benchmark.h>
#include <string.h>
#include <zlib.h>

#include <time.h>

#include <chrono>
#include <memory>
#include <vector>

#include "orvencodecorre.h"
#include "orvencodehext.h"
#include "orvencoder.h"
#include "orvencoderre.h"
#include "orvencodetight.h"
#include "orvencodezrle.h"
#include "rfbrect.h"
#include "corpus.h"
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

// Tight with JPEG at quality level 6.
const int kTightQ6 = 1000 + orvEncodingTight;

std::unique_ptr<orvEncoder> Make(int encoding, const Screen &s) {
  std::unique_ptr<orvEncoder> e;
  switch (encoding) {
    case orvEncodingRaw:
      e.reset(new orvEncoder);
      break;
    case orvEncodingRRE:
      e.reset(new orvEncodeRRE);
      break;
    case orvEncodingCoRRE:
      e.reset(new orvEncodeCoRRE);
      break;
    case orvEncodingHextile:
      e.reset(new orvEncodeHexT);
      break;
    case orvEncodingZRLE:
      e.reset(new orvEncodeZRLE);
      break;
    case orvEncodingTight:
      e.reset(new orvEncodeTight);
      break;
    case kTightQ6: {
      orvEncodeTight *t = new orvEncodeTight;
      t->SetOptions(6, 6);
      e.reset(t);
      break;
    }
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
    enc->RectCountOn(s.pixels.data(), screen);  // as the server counts: on the pixels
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

#define ENCODER_BENCH(name, encoding)                                                                           \
  BENCHMARK_CAPTURE(Encode, name##_desktop, encoding, desktop)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(Encode, name##_photo, encoding, photo)->UseManualTime()->Unit(benchmark::kMillisecond);     \
  BENCHMARK_CAPTURE(Encode, name##_solid, encoding, solid)->UseManualTime()->Unit(benchmark::kMillisecond);

ENCODER_BENCH(Raw, orvEncodingRaw)
ENCODER_BENCH(RRE, orvEncodingRRE)
ENCODER_BENCH(CoRRE, orvEncodingCoRRE)
ENCODER_BENCH(Hextile, orvEncodingHextile)
ENCODER_BENCH(ZRLE, orvEncodingZRLE)
ENCODER_BENCH(Tight, orvEncodingTight)
ENCODER_BENCH(Tight_q6, kTightQ6)

BENCHMARK_CAPTURE(ZrleVsZlib, desktop, desktop)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZrleVsZlib, photo, photo)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ZrleVsZlib, solid, solid)->UseManualTime()->Unit(benchmark::kMillisecond);

double ThreadCpu() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

// The frames of a corpus item, painted once; empty when the item cannot be made.
const std::vector<Screen> &CorpusFrames(corpus::Item item) {
  static std::vector<Screen> frames[corpus::itemCount];
  if (frames[item].empty())
    for (int k = 0; k < corpus::Frames(item); k++) {
      frames[item].emplace_back(kLocal32, W, H);
      if (!corpus::Paint(item, k, frames[item].back())) {
        frames[item].clear();
        break;
      }
    }
  return frames[item];
}

void Corpus(benchmark::State &state, int encoding, corpus::Item item) {
  const std::vector<Screen> &frames = CorpusFrames(item);
  if (frames.empty()) {
    state.SkipWithError("corpus item not available");
    return;
  }
  auto enc = Make(encoding, frames[0]);
  auto zrle = Make(orvEncodingZRLE, frames[0]);
  std::vector<uint8_t> out(enc->OutputBufferSize(W, H)), zrleOut(zrle->OutputBufferSize(W, H));
  double time = 0, cpu = 0, zrleCpu = 0, bytes = 0, zrleBytes = 0, pixels = 0;
  double firstBytes = 0, firstZrleBytes = 0;
  bool first = true;
  int k = 0;
  for (auto _ : state) {
    // Moving content cycles through frames 1 .. n-1, each sending what changed from the one before.
    const int f = frames.size() > 1 ? 1 + k++ % (int)(frames.size() - 1) : 0;
    const rfb::Rect r = corpus::Changed(item, f, frames[(size_t)f]);
    const uint8_t *px = frames[(size_t)f].pixels.data();
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = ThreadCpu();
    enc->RectCountOn(px, r);
    const unsigned n = enc->EncodeRect(px, out.data(), r);
    benchmark::ClobberMemory();
    const double c1 = ThreadCpu();
    const auto t1 = std::chrono::steady_clock::now();
    const unsigned z = zrle->EncodeRect(px, zrleOut.data(), r);
    benchmark::ClobberMemory();
    const double c2 = ThreadCpu();
    if (n == 0 || z == 0) {
      state.SkipWithError("encoding failed");
      return;
    }
    if (first) {
      first = false;
      firstBytes = n;
      firstZrleBytes = z;
    }
    time += Seconds(t0, t1);
    cpu += c1 - c0;
    zrleCpu += c2 - c1;
    bytes += n;
    zrleBytes += z;
    pixels += (double)r.area();
    state.SetIterationTime(Seconds(t0, t1));
  }
  const double frameCount = (double)state.iterations();
  state.counters["Mpixel/s"] = pixels / 1e6 / time;
  state.counters["bytes/pixel"] = bytes / pixels;
  state.counters["cpu_ms_per_frame"] = cpu / frameCount * 1e3;
  state.counters["bytes_vs_zrle"] = bytes / zrleBytes;
  state.counters["cpu_vs_zrle"] = cpu / zrleCpu;
  state.counters["first_bytes_vs_zrle"] = firstBytes / firstZrleBytes;
}

#define CORPUS_BENCH(name, encoding)                                             \
  BENCHMARK_CAPTURE(Corpus, name##_desktop, encoding, corpus::desktop)           \
      ->UseManualTime()                                                          \
      ->Unit(benchmark::kMillisecond);                                           \
  BENCHMARK_CAPTURE(Corpus, name##_photodesktop, encoding, corpus::photoDesktop) \
      ->UseManualTime()                                                          \
      ->Unit(benchmark::kMillisecond);                                           \
  BENCHMARK_CAPTURE(Corpus, name##_scrolltext, encoding, corpus::scrollText)     \
      ->UseManualTime()                                                          \
      ->Unit(benchmark::kMillisecond);                                           \
  BENCHMARK_CAPTURE(Corpus, name##_video, encoding, corpus::video)               \
      ->UseManualTime()                                                          \
      ->Unit(benchmark::kMillisecond);                                           \
  BENCHMARK_CAPTURE(Corpus, name##_photo, encoding, corpus::photo)               \
      ->UseManualTime()                                                          \
      ->Unit(benchmark::kMillisecond);                                           \
  BENCHMARK_CAPTURE(Corpus, name##_workstation, encoding, corpus::workstation)   \
      ->UseManualTime()                                                          \
      ->Unit(benchmark::kMillisecond);

CORPUS_BENCH(Raw, orvEncodingRaw)
CORPUS_BENCH(RRE, orvEncodingRRE)
CORPUS_BENCH(CoRRE, orvEncodingCoRRE)
CORPUS_BENCH(Hextile, orvEncodingHextile)
CORPUS_BENCH(ZRLE, orvEncodingZRLE)
CORPUS_BENCH(Tight, orvEncodingTight)
CORPUS_BENCH(Tight_q6, kTightQ6)

}  // namespace

BENCHMARK_MAIN();
