// Translation of a full 1920 x 1080 screen for every pair of local and client pixel size, each measured
// against memcpy in the same iterations. Counter "vs_memcpy" = time of memcpy of the screen's (input) bytes /
// routine time (1.0: as fast as copying the screen); "vs_memcpy_out" the same against memcpy of the
// routine's output bytes, which is the larger copy when the client has more bits per pixel.
#include <benchmark/benchmark.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "colourmap.h"
#include "orvencoder.h"
#include "rfbrect.h"
#include "translateimpl.h"

namespace {

const int W = 1920, H = 1080;

PixelFormat TrueColour(int bpp, bool big, int rm, int gm, int bm, int rs, int gs, int bs) {
  PixelFormat f{};
  f.bitsPerPixel = (uint8_t)bpp;
  f.depth = (uint8_t)(bpp == 32 ? 24 : bpp);
  f.bigEndian = big;
  f.trueColour = 1;
  f.redMax = (uint16_t)rm;
  f.greenMax = (uint16_t)gm;
  f.blueMax = (uint16_t)bm;
  f.redShift = (uint8_t)rs;
  f.greenShift = (uint8_t)gs;
  f.blueShift = (uint8_t)bs;
  return f;
}
PixelFormat ColourMap() {
  PixelFormat f{};
  f.bitsPerPixel = 8;
  f.depth = 8;
  return f;
}
const PixelFormat L16 = TrueColour(16, false, 31, 63, 31, 11, 5, 0);
const PixelFormat L32 = TrueColour(32, false, 255, 255, 255, 16, 8, 0);
const PixelFormat R16BE = TrueColour(16, true, 31, 63, 31, 11, 5, 0);
const PixelFormat R16 = TrueColour(16, false, 31, 63, 31, 11, 5, 0);
const PixelFormat R32 = TrueColour(32, false, 255, 255, 255, 16, 8, 0);
const PixelFormat R32BE = TrueColour(32, true, 255, 255, 255, 16, 8, 0);
const PixelFormat L8 = ColourMap();

unsigned Palette(uint32_t c[256]) {
  for (unsigned i = 0; i < 256; i++) c[i] = i * 0x010203u & 0xFFFFFFu;
  return 256;
}

// Gives the bench the encoder's table and routine, so one path can be run on its own.
class PathEncoder : public orvEncoder {
public:
  // Replaces the chosen table or component routine by the member of one path; false when the path does not
  // apply.
  bool UsePath(translate_detail::TranslatePath path) {
    if (!translate_detail::TranslatePathSupported(path)) return false;
    const int i = TranslateIndex(m_localformat.bitsPerPixel), o = TranslateIndex(m_transformat.bitsPerPixel);
    if (m_transfunc == TranslateByTable[i][o])
      m_transfunc = translate_detail::TableRoutineFor(path, i, o);
    else if (m_transfunc == TranslateByComponents[i][o])
      m_transfunc = translate_detail::ComponentRoutineFor(path, i, o);
    else
      return false;
    return m_transfunc != nullptr;
  }
};

// path < 0: the routine the encoder chose (as the server runs it); otherwise that path of a table or component
// routine. tile > 0: the screen is converted in tile x tile rectangles, each packed after the previous one (as
// ZRLE and hextile call it), which shows what the per-call set-up of a path costs.
void Run(benchmark::State &state, PixelFormat local, PixelFormat remote, int path, int tile = 0) {
  SetScreenPaletteQuery(Palette);
  PathEncoder enc;
  enc.ApplyLocalFormat(local, W);  // refused until a client format is set
  if (!enc.ApplyRemoteFormat(remote)) {
    state.SkipWithError("format pair refused");
    return;
  }
  if (path >= 0 && !enc.UsePath((translate_detail::TranslatePath)path)) {
    state.SkipWithError("path not available on this CPU");
    SetScreenPaletteQuery(nullptr);
    return;
  }
  const size_t inBytes = (size_t)W * H * local.bitsPerPixel / 8;
  const size_t outBytes = (size_t)W * H * enc.TranslationFormat().bitsPerPixel / 8;
  std::vector<uint8_t> src(inBytes), dst(outBytes), copy(inBytes), outSrc(outBytes, 1), outCopy(outBytes);
  std::mt19937 rng(5);
  // A desktop-like mix: long runs of a few colours with some noise.
  for (size_t i = 0; i < inBytes; i++) src[i] = (uint8_t)((i / 4096) * 37 + ((rng() & 15) == 0 ? rng() : 0));
  const rfb::Rect screen(0, 0, W, H);
  double routine = 0, baseline = 0, baselineOut = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (tile > 0) {
      uint8_t *d = dst.data();
      for (int ty = 0; ty < H; ty += tile)
        for (int tx = 0; tx < W; tx += tile) {
          const rfb::Rect r(tx, ty, std::min(W, tx + tile), std::min(H, ty + tile));
          enc.ConvertRect(src.data(), d, r);
          d += (size_t)r.width() * r.height() * (outBytes / ((size_t)W * H));
        }
    } else {
      enc.ConvertRect(src.data(), dst.data(), screen);
    }
    benchmark::ClobberMemory();
    auto t1 = std::chrono::steady_clock::now();
    memcpy(copy.data(), src.data(), inBytes);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    memcpy(outCopy.data(), outSrc.data(), outBytes);
    benchmark::ClobberMemory();
    auto t3 = std::chrono::steady_clock::now();
    baselineOut += std::chrono::duration<double>(t3 - t2).count();
    const double r = std::chrono::duration<double>(t1 - t0).count();
    routine += r;
    baseline += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(r);
  }
  state.counters["vs_memcpy"] = routine > 0 ? baseline / routine : 0;
  state.counters["vs_memcpy_out"] = routine > 0 ? baselineOut / routine : 0;
  state.counters["Mpixel/s"] = benchmark::Counter((double)W * H * state.iterations() / 1e6 / routine);
  SetScreenPaletteQuery(nullptr);
}

void Translate(benchmark::State &state, PixelFormat local, PixelFormat remote) { Run(state, local, remote, -1); }

// Each table and component routine on every path, named Path/<pair>/<path number>: 0 portable, 1 avx512vbmi;
// see translate_detail::TranslatePath.
void Path(benchmark::State &state, PixelFormat local, PixelFormat remote) {
  Run(state, local, remote, (int)state.range(0));
  state.SetLabel(translate_detail::TranslatePathName((translate_detail::TranslatePath)state.range(0)));
}

// The screen in tiles of state.range(1) pixels on path state.range(0).
void Tiles(benchmark::State &state, PixelFormat local, PixelFormat remote) {
  Run(state, local, remote, (int)state.range(0), (int)state.range(1));
  state.SetLabel(translate_detail::TranslatePathName((translate_detail::TranslatePath)state.range(0)));
}

}  // namespace

// Local colour map (8 bits): copy, or the screen-palette table.
BENCHMARK_CAPTURE(Translate, Copy_8_to_8, L8, L8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Table_8_to_16, L8, R16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Table_8_to_32, L8, R32)->UseManualTime()->Unit(benchmark::kMillisecond);
// Local 16 bits: one 65536-entry table.
BENCHMARK_CAPTURE(Translate, Copy_16_to_16, L16, R16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Table_16_to_8_BGR233, L16, ColourMap())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Table_16_to_16_BE, L16, R16BE)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Table_16_to_32, L16, R32)->UseManualTime()->Unit(benchmark::kMillisecond);
// Local 32 bits: three component tables.
BENCHMARK_CAPTURE(Translate, Copy_32_to_32, L32, R32)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Components_32_to_8_BGR233, L32, ColourMap())
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Components_32_to_16, L32, R16)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Translate, Components_32_to_32_BE, L32, R32BE)->UseManualTime()->Unit(benchmark::kMillisecond);

#define ORV_PATHS DenseRange(0, translate_detail::kPathCount - 1)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(Path, Table_8_to_8, L8, TrueColour(8, false, 7, 7, 3, 0, 3, 6))->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Table_8_to_16, L8, R16)->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Table_8_to_32, L8, R32)->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Table_16_to_8_BGR233, L16, ColourMap())->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Table_16_to_16_BE, L16, R16BE)->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Table_16_to_32, L16, R32)->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Components_32_to_8_BGR233, L32, ColourMap())->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Components_32_to_16, L32, R16)->ORV_PATHS;
BENCHMARK_CAPTURE(Path, Components_32_to_32_BE, L32, R32BE)->ORV_PATHS;

#define ORV_TILES                                                                              \
  ArgsProduct({benchmark::CreateDenseRange(0, translate_detail::kPathCount - 1, 1), {32, 64}}) \
      ->UseManualTime()                                                                        \
      ->Unit(benchmark::kMillisecond)
BENCHMARK_CAPTURE(Tiles, Table_8_to_32, L8, R32)->ORV_TILES;
BENCHMARK_CAPTURE(Tiles, Components_32_to_32_BE, L32, R32BE)->ORV_TILES;

BENCHMARK_MAIN();
