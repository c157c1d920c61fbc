// Glimra's Tight decoding over the benchmark corpus (bench/corpus), 1920 x 1080 in True Color.
//
// TightDecode/<item>_<form>: the frames of the item as ORVEX's Tight encoder sends them to Glimra (q6: JPEG
// quality level 6; lossless: no JPEG), decoded frame after frame into Glimra's bitmap. Each iteration decodes
// the whole sequence, which begins with a fill that starts all four zlib streams afresh, as the encoder does.
// Counters: "Mpixel/s" decoded; "vs_memcpy" = time of memcpy of the decoded pixel bytes (4 a pixel, the
// announced format) / decoding time, in the same iterations; "bytes_per_frame" as Glimra receives them, and
// "bytes_vs_zrle" / "bytes_vs_hextile": against ZRLE and Hextile encoding the same frames for the same
// client format (below 1: fewer bytes).
#include <benchmark/benchmark.h>

#include <string.h>

#include <chrono>
#include <memory>
#include <vector>

#include "corpus.h"
#include "glimradecode.h"
#include "orvencodehext.h"
#include "orvencodetight.h"
#include "orvencodezrle.h"
#include "refpixels.h"

using namespace glimra;

namespace {

const int W = 1920, H = 1080;

struct Sequence {
  std::vector<uint8_t> bytes;   // the rectangles, header included, frame after frame
  std::vector<unsigned> rects;  // rectangles of each frame
  double pixels = 0;            // decoded pixels of the whole sequence
  double bytesTight = 0, bytesZrle = 0, bytesHextile = 0;
  int frames = 0;
};

// Frame 0 in full, then each later frame's changed area, as a client sees a moving item after the first
// update.
Sequence Encode(corpus::Item item, int quality, const PixelFormat &client) {
  Sequence s;
  std::vector<Screen> frames;
  for (int k = 0; k < corpus::Frames(item); k++) {
    frames.emplace_back(kLocal32, W, H);
    corpus::Paint(item, k, frames.back());
  }
  orvEncodeTight tight;
  tight.SetOptions(quality, 6);
  orvEncodeZRLE zrle;
  orvEncodeHexT hextile;
  for (orvEncoder *e :
       {static_cast<orvEncoder *>(&tight), static_cast<orvEncoder *>(&zrle), static_cast<orvEncoder *>(&hextile)}) {
    e->ApplyLocalFormat(kLocal32, W);
    e->ApplyRemoteFormat(client);
  }
  std::vector<uint8_t> out(
      std::max({tight.OutputBufferSize(W, H), zrle.OutputBufferSize(W, H), hextile.OutputBufferSize(W, H)}));
  // The fill that starts the streams afresh: 1 x 1 at (0, 0), reset bits 0-3.
  const uint8_t reset[12 + 4] = {0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 7, 0x8F, 0, 0, 0};
  s.bytes.assign(reset, reset + sizeof reset);
  s.rects.push_back(1);
  for (size_t f = 0; f < frames.size(); f++) {
    const rfb::Rect r = corpus::Changed(item, int(f), frames[f]);
    const uint8_t *px = frames[f].pixels.data();
    s.rects.push_back(tight.RectCount(r));
    const unsigned n = tight.EncodeRect(px, out.data(), r);
    s.bytes.insert(s.bytes.end(), out.data(), out.data() + n);
    s.bytesTight += n;
    zrle.RectCount(r);
    s.bytesZrle += zrle.EncodeRect(px, out.data(), r);
    hextile.RectCount(r);
    s.bytesHextile += hextile.EncodeRect(px, out.data(), r);
    s.pixels += double(r.area());
    s.frames++;
  }
  return s;
}

void TightDecode(benchmark::State &state, corpus::Item item, int quality) {
  auto fam = DecoderFamily::Create(PixTrueColor, 256);
  if (!fam->Initialise(W, H)) {
    state.SkipWithError("no bitmap");
    return;
  }
  const Sequence s = Encode(item, quality, fam->Format());
  const size_t decodedBytes = size_t(s.pixels) * 4;
  std::vector<uint8_t> src(decodedBytes, 1), dst(decodedBytes);
  double routine = 0, baseline = 0;
  for (auto _ : state) {
    MemoryReader in(s.bytes.data(), s.bytes.size());
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (unsigned count : s.rects)
      for (unsigned i = 0; ok && i < count; i++) {
        uint8_t h[12];
        ok = in.ReadExact(h, 12) && fam->DecodeTight(in, RectHeader{h[0] << 8 | h[1], h[2] << 8 | h[3],
                                                                    h[4] << 8 | h[5], h[6] << 8 | h[7]});
      }
    const auto t1 = std::chrono::steady_clock::now();
    memcpy(dst.data(), src.data(), decodedBytes);
    benchmark::ClobberMemory();
    const auto t2 = std::chrono::steady_clock::now();
    if (!ok || in.Remaining() != 0) {
      state.SkipWithError(ok ? "bytes left over" : fam->LastError());
      return;
    }
    const double d = std::chrono::duration<double>(t1 - t0).count();
    routine += d;
    baseline += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(d);
  }
  state.counters["vs_memcpy"] = routine > 0 ? baseline / routine : 0;
  state.counters["Mpixel/s"] = s.pixels * double(state.iterations()) / 1e6 / routine;
  state.counters["bytes_per_frame"] = s.bytesTight / s.frames;
  state.counters["bytes_vs_zrle"] = s.bytesTight / s.bytesZrle;
  state.counters["bytes_vs_hextile"] = s.bytesTight / s.bytesHextile;
}

#define TIGHT_BENCH(name, item)                                                                       \
  BENCHMARK_CAPTURE(TightDecode, name##_q6, item, 6)->UseManualTime()->Unit(benchmark::kMillisecond); \
  BENCHMARK_CAPTURE(TightDecode, name##_lossless, item, orvEncodeTight::kNoJpeg)                      \
      ->UseManualTime()                                                                               \
      ->Unit(benchmark::kMillisecond);

TIGHT_BENCH(desktop, corpus::desktop)
TIGHT_BENCH(photodesktop, corpus::photoDesktop)
TIGHT_BENCH(scrolltext, corpus::scrollText)
TIGHT_BENCH(video, corpus::video)
TIGHT_BENCH(photo, corpus::photo)

}  // namespace
