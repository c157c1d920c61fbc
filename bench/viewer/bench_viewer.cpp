// Glimra's decoding speed and the time from a server's update to the repainted window.
//
// Decode_*: one 512 x 512 rectangle per iteration from a prepared stream, in True Color or an 8-bit family.
// Counters: "Mpixel/s" decoded; "vs_memcpy" = time of memcpy of the decoded pixel bytes (the raw size in
// the announced format) / decoding time, measured in the same iterations (1.0: as fast as copying).
//
// Corpus/<encoding>_<family>_<item>: whole FramebufferUpdate messages as ORVEX's own encoders make them for
// the corpus (bench/corpus, 1920 x 1080), in the viewer's True Color or BGR233 format, read by the viewer's
// protocol code from memory: each frame sends the area that changed from the frame before (the whole
// screen for still content), cycling through the frames. CopyRect only where content moves: the scrolling
// text, whose area is sent as a copy one line up plus the new lines at the bottom raw. Counters: Mpixel/s of
// changed pixels; vs_memcpy = time of memcpy of the changed pixels' bytes in the announced format / time of
// reading and decoding the update, in the same iterations; bytes/pixel of the stream. ZRLE is listed and
// skipped: Glimra has no ZRLE decoder.
//
// Paint_*: the window's full repaint, the 1920 x 1080 bitmap onto a 32-bit screen; vs_memcpy against memcpy
// of the screen's bytes.
//
// UpdateToRepaint: the glimra program on a headless workstation, connected to a scripted server on
// loopback; per iteration the server sends a 64 x 64 raw update of a new colour and the time until the
// screen shows it is taken. Counter "vs_decode" = time of decoding and painting the same update directly /
// the whole round (the share of the path that is decoding and drawing).
#include <benchmark/benchmark.h>

#include <os2.h>
#include <os2emu.h>
#include <os2emugfx.h>

#include <string.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "corpus.h"
#include "glimradecode.h"
#include "glimraproto.h"
#include "glimrawin.h"
#include "orvencodecorre.h"
#include "orvencodehext.h"
#include "orvencoder.h"
#include "orvencoderre.h"
#include "refpixels.h"
#include "rfbrect.h"
#include "scripted.h"

using namespace glimra;

namespace {

const int W = 512, H = 512;

// A desktop-like picture: flat areas with a few edges and some noise.
uint32_t Picture(int x, int y, std::mt19937 &rng) {
  uint32_t base = ((x / 64) * 0x203040u + (y / 48) * 0x101010u) & 0xFFFFFF;
  return (rng() & 31) == 0 ? rng() & 0xFFFFFF : base;
}

uint8_t To233(uint32_t c) { return uint8_t(((c >> 21) & 7) | (((c >> 13) & 7) << 3) | (((c >> 6) & 3) << 6)); }

Wire Stream(int encoding, int bpp) {
  std::mt19937 rng(7);
  std::vector<uint32_t> px(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) px[size_t(y) * W + x] = Picture(x, y, rng);
  auto pix = [&](uint32_t c) { return bpp == 1 ? uint32_t(To233(c)) : c; };
  Wire w(bpp);
  switch (encoding) {
    case EncRaw:
      for (uint32_t c : px) w.Px(pix(c));
      break;
    case EncCopyRect:
      w.U16(3).U16(5);  // a scroll-like move within the framebuffer
      break;
    case EncRRE:
    case EncCoRRE: {
      // Runs of equal pixels in each row, as sub-rectangles (CoRRE's coordinates fit a byte: 255 wide).
      std::vector<Wire> subs;
      uint32_t count = 0;
      Wire body(bpp);
      int width = encoding == EncCoRRE ? 255 : W, height = encoding == EncCoRRE ? 255 : H;
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width;) {
          int e = x + 1;
          while (e < width && px[size_t(y) * W + e] == px[size_t(y) * W + x]) ++e;
          if (px[size_t(y) * W + x] != px[0]) {
            body.Px(pix(px[size_t(y) * W + x]));
            if (encoding == EncRRE)
              body.U16(x).U16(y).U16(e - x).U16(1);
            else
              body.U8(x).U8(y).U8(e - x).U8(1);
            ++count;
          }
          x = e;
        }
      w.U32(count).Px(pix(px[0]));
      w.Bytes(body.b);
      break;
    }
    case EncHextile:
      // Every tile: background, then its pixels that differ as coloured 1 x n runs.
      for (int ty = 0; ty < H; ty += 16)
        for (int tx = 0; tx < W; tx += 16) {
          uint32_t bg = px[size_t(ty) * W + tx];
          Wire subs(bpp);
          int n = 0;
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16;) {
              uint32_t c = px[size_t(ty + y) * W + tx + x];
              int e = x + 1;
              while (e < 16 && px[size_t(ty + y) * W + tx + e] == c) ++e;
              if (c != bg && n < 255) {
                subs.Px(pix(c)).U8((x << 4) | y).U8(((e - x - 1) << 4));
                ++n;
              }
              x = e;
            }
          if (n > 32) {  // a busy tile goes raw
            w.U8(1);
            for (int y = 0; y < 16; ++y)
              for (int x = 0; x < 16; ++x) w.Px(pix(px[size_t(ty + y) * W + tx + x]));
          } else if (n == 0) {
            w.U8(2).Px(pix(bg));
          } else {
            w.U8(2 | 8 | 16).Px(pix(bg)).U8(n).Bytes(subs.b);
          }
        }
      break;
  }
  return w;
}

void Decode(benchmark::State &state, int encoding, int choice) {
  auto fam = DecoderFamily::Create(choice, 256);
  const int bpp = choice == PixTrueColor ? 4 : 1;
  if (!fam->Initialise(W + 8, H + 8)) {
    state.SkipWithError("no bitmap");
    return;
  }
  Wire w = Stream(encoding, bpp);
  RectHeader r = {0, 0, W, H};
  if (encoding == EncCoRRE) r = {0, 0, 255, 255};
  const size_t pixels = size_t(r.w) * r.h, bytes = pixels * bpp;
  std::vector<uint8_t> src(bytes, 1), dst(bytes);
  double routine = 0, baseline = 0;
  bool (DecoderFamily::*op)(Reader &, const RectHeader &) = encoding == EncRaw ? &DecoderFamily::DecodeRaw
                                                            : encoding == EncCopyRect
                                                                ? &DecoderFamily::DecodeCopyRect
                                                            : encoding == EncRRE   ? &DecoderFamily::DecodeRRE
                                                            : encoding == EncCoRRE ? &DecoderFamily::DecodeCoRRE
                                                                                   : &DecoderFamily::DecodeHextile;
  for (auto _ : state) {
    MemoryReader in(w.b.data(), w.b.size());
    auto t0 = std::chrono::steady_clock::now();
    bool ok = (fam.get()->*op)(in, r);
    auto t1 = std::chrono::steady_clock::now();
    memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    if (!ok) {
      state.SkipWithError(fam->LastError());
      return;
    }
    double d = std::chrono::duration<double>(t1 - t0).count();
    routine += d;
    baseline += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(d);
  }
  state.counters["vs_memcpy"] = routine > 0 ? baseline / routine : 0;
  state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) * state.iterations() / 1e6 / routine);
  state.counters["stream_bytes"] = double(w.b.size());
}

// ---- the corpus -------------------------------------------------------------------------------------------
const int CW = 1920, CH = 1080;
const PixelFormat kViewerBgr233 = {8, 8, 0, 1, 7, 7, 3, 0, 3, 6, 0, 0, 0};

// The frames of an item, painted once; empty when the item cannot be made here.
const std::vector<Screen> &CorpusFrames(corpus::Item item) {
  static std::vector<Screen> frames[corpus::itemCount];
  static bool tried[corpus::itemCount];
  if (!tried[item]) {
    tried[item] = true;
    for (int k = 0; k < corpus::Frames(item); k++) {
      frames[item].emplace_back(kLocal32, CW, CH);
      if (!corpus::Paint(item, k, frames[item].back())) {
        frames[item].clear();
        break;
      }
    }
  }
  return frames[item];
}

std::unique_ptr<orvEncoder> MakeEncoder(int encoding, const PixelFormat &client) {
  std::unique_ptr<orvEncoder> e;
  if (encoding == EncRRE)
    e.reset(new orvEncodeRRE);
  else if (encoding == EncCoRRE)
    e.reset(new orvEncodeCoRRE);
  else if (encoding == EncHextile)
    e.reset(new orvEncodeHexT);
  else
    e.reset(new orvEncoder);
  e->ApplyLocalFormat(kLocal32, CW);
  e->ApplyRemoteFormat(client);
  return e;
}

struct Update {
  std::vector<uint8_t> bytes;  // the whole message
  double pixels = 0;           // changed pixels
};

// The updates of an item, made once per encoding and format.
std::vector<Update> CorpusUpdates(corpus::Item item, int encoding, const PixelFormat &client) {
  const std::vector<Screen> &frames = CorpusFrames(item);
  auto enc = MakeEncoder(encoding == EncCopyRect ? EncRaw : encoding, client);
  std::vector<uint8_t> out(enc->OutputBufferSize(CW, CH));
  std::vector<Update> updates;
  for (size_t f = frames.size() > 1 ? 1 : 0; f < frames.size(); ++f) {
    const rfb::Rect r = corpus::Changed(item, int(f), frames[f]);
    const uint8_t *px = frames[f].pixels.data();
    Update u;
    u.pixels = double(r.area());
    if (encoding == EncCopyRect) {
      // One line (18 pixels) up; the lines that come in at the bottom are sent raw.
      const int line = 18, keep = (r.height() / line - 1) * line;
      Wire w;
      w.Update(2).Rect(r.left, r.top, r.width(), keep, EncCopyRect).U16(r.left).U16(r.top + line);
      const rfb::Rect rest(r.left, r.top + keep, r.right, r.bottom);
      const unsigned n = enc->EncodeRect(px, out.data(), rest);
      u.bytes = w.b;
      u.bytes.insert(u.bytes.end(), out.begin(), out.begin() + n);
    } else {
      const unsigned count = enc->RectCount(r);
      const unsigned n = enc->EncodeRect(px, out.data(), r);
      Wire w;
      w.Update(int(count));
      u.bytes = w.b;
      u.bytes.insert(u.bytes.end(), out.begin(), out.begin() + n);
    }
    updates.push_back(std::move(u));
  }
  return updates;
}

class NoWindow : public ConnectionEvents {
public:
  void Fatal(const std::string &) override {}
  void AuthRequest(uint8_t *) override {}
  void Setup(int, int, const std::string &) override {}
  void Bell() override {}
  void CutText(std::string) override {}
  void Invalidate(int, int, int, int) override {}
  void Changed(const std::vector<RectHeader> &, int) override {}
};

void Corpus(benchmark::State &state, int encoding, int choice, corpus::Item item) {
  if (encoding == rfbwire::encZRLE) {
    state.SkipWithError("Glimra has no ZRLE decoder");
    return;
  }
  if (CorpusFrames(item).empty()) {
    state.SkipWithError("corpus item not available");
    return;
  }
  const bool trueColour = choice == PixTrueColor;
  const int bpp = trueColour ? 4 : 1;
  const std::vector<Update> updates = CorpusUpdates(item, encoding, trueColour ? kClient32LE : kViewerBgr233);
  NoWindow events;
  ConnectionOptions options;
  options.pixelFormat = choice;
  RfbConnection conn(options, events);
  if (!conn.PrepareFamily(CW, CH)) {
    state.SkipWithError("no bitmap");
    return;
  }
  std::vector<uint8_t> src(size_t(CW) * CH * bpp, 1), dst(src.size());
  double routine = 0, baseline = 0, pixels = 0, bytes = 0;
  size_t k = 0;
  for (auto _ : state) {
    const Update &u = updates[k++ % updates.size()];
    MemoryReader in(u.bytes.data(), u.bytes.size());
    conn.UseReader(&in);
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = conn.HandleServerMessage();
    auto t1 = std::chrono::steady_clock::now();
    memcpy(dst.data(), src.data(), size_t(u.pixels) * bpp);
    benchmark::ClobberMemory();
    auto t2 = std::chrono::steady_clock::now();
    if (!ok || in.Remaining() != 0) {
      state.SkipWithError(ok ? "bytes left over" : conn.LastError().c_str());
      return;
    }
    const double d = std::chrono::duration<double>(t1 - t0).count();
    routine += d;
    baseline += std::chrono::duration<double>(t2 - t1).count();
    pixels += u.pixels;
    bytes += double(u.bytes.size());
    state.SetIterationTime(d);
  }
  state.counters["vs_memcpy"] = routine > 0 ? baseline / routine : 0;
  state.counters["Mpixel/s"] = pixels / 1e6 / routine;
  state.counters["bytes/pixel"] = bytes / pixels;
}

// A full repaint: the whole 1920 x 1080 bitmap copied onto a 32-bit screen of the same size, as the
// window's paint does, against memcpy of the screen's bytes in the same iterations.
void Paint(benchmark::State &state, int choice) {
  Os2GfxConfigure(CW, CH, 32, "headless");
  Os2EmuStart();
  {
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    auto fam = DecoderFamily::Create(choice, 256);
    HPS screen = WinGetScreenPS(HWND_DESKTOP);
    if (!fam->Initialise(CW, CH) || !screen) {
      state.SkipWithError("no bitmap or screen");
    } else {
      std::vector<uint8_t> src(size_t(CW) * CH * 4, 1), dst(src.size());
      double routine = 0, baseline = 0;
      const RECTL all = {0, 0, CW, CH};
      for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        fam->Paint(screen, all, POINTL{0, 0});
        auto t1 = std::chrono::steady_clock::now();
        memcpy(dst.data(), src.data(), src.size());
        benchmark::ClobberMemory();
        auto t2 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        routine += d;
        baseline += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(d);
      }
      state.counters["vs_memcpy"] = routine > 0 ? baseline / routine : 0;
      state.counters["Mpixel/s"] = double(CW) * CH * state.iterations() / 1e6 / routine;
    }
    if (screen) WinReleasePS(screen);
    fam.reset();
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  Os2EmuStop();
  Os2GfxResetConfig();
}

int Entry(int argc, char **argv) { return GlimraMain(argc, argv); }

void UpdateToRepaint(benchmark::State &state) {
  const int fb = 256, side = 64;
  Os2GfxConfigure(800, 600, 32, "headless");
  Os2EmuStart();
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ScriptedServer server;
  std::string host = server.HostText();
  char dir[] = "/tmp/glimra-bench-XXXXXX";
  std::string program = std::string(mkdtemp(dir)) + "/glimra";
  const char *args[] = {"-dialogatcenter", host.c_str()};
  PID pid = Os2EmuStartProcess(program.c_str(), PROG_PM, Entry, 2, args);
  // The connect dialog: Connect.
  HWND dlg = 0;
  for (int i = 0; i < 500 && !dlg; ++i) {
    HWND w = WinQueryActiveWindow(HWND_DESKTOP);
    if (w && WinWindowFromID(w, ID_HOSTS)) dlg = w;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (dlg) WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
  bool ok = dlg && server.Accept() && server.Write(ServerHello(fb, fb, "bench")) &&
            server.Read(12 + 1 + 20 + 28 + 10).size() == 71;
  for (int i = 0; ok && i < 500 && !(GlimraFrame() && WinIsWindowVisible(GlimraFrame())); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!ok || !GlimraClient()) {
    state.SkipWithError("viewer did not start");
  } else {
    Os2EmuWaitIdle(1000, 50);
    POINTL at = {side / 2, fb - side / 2};  // the middle of the updated square, top-left of the framebuffer
    WinMapWindowPoints(GlimraClient(), HWND_DESKTOP, &at, 1);
    auto direct = DecoderFamily::Create(PixTrueColor, 256);
    direct->Initialise(fb, fb);
    HPS screen = WinGetScreenPS(HWND_DESKTOP);
    uint32_t colour = 0x010203;
    double round = 0, local = 0;
    for (auto _ : state) {
      colour = (colour * 2654435761u + 12345) & 0xFFFFFF;
      if (colour == uint32_t(Os2GfxQueryPel(at.x, at.y))) colour ^= 0x800000;
      Wire u;
      u.Update(1).Rect(0, 0, side, side, EncRaw);
      for (int i = 0; i < side * side; ++i) u.Px(colour);
      auto t0 = std::chrono::steady_clock::now();
      server.Write(u);
      while (uint32_t(Os2GfxQueryPel(at.x, at.y)) != colour) std::this_thread::yield();
      auto t1 = std::chrono::steady_clock::now();
      server.Read(10);  // the incremental request that follows
      // The same update decoded and painted without the network and the window manager.
      MemoryReader in(u.b.data() + 16, u.b.size() - 16);
      auto t2 = std::chrono::steady_clock::now();
      direct->DecodeRaw(in, RectHeader{0, 0, side, side});
      RECTL to = {0, 0, side, side};
      direct->Paint(screen, to, POINTL{0, fb - side});
      auto t3 = std::chrono::steady_clock::now();
      double d = std::chrono::duration<double>(t1 - t0).count();
      round += d;
      local += std::chrono::duration<double>(t3 - t2).count();
      state.SetIterationTime(d);
    }
    WinReleasePS(screen);
    state.counters["vs_decode"] = round > 0 ? local / round : 0;
    state.counters["us"] = benchmark::Counter(round * 1e6 / double(state.iterations()));
    if (HWND c = GlimraClient()) WinPostMsg(c, WM_CLOSE, 0, 0);
  }
  LONG code;
  Os2EmuWaitProcess(pid, 10000, &code);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  Os2EmuStop();
  std::string rm = "rm -rf '" + program.substr(0, program.rfind('/')) + "'";
  if (system(rm.c_str()) != 0) {
  }
}

}  // namespace

BENCHMARK_CAPTURE(Decode, Raw_TrueColor, EncRaw, PixTrueColor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, Raw_BGR233, EncRaw, PixBgr233)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, Raw_TinyColor, EncRaw, PixTinyColor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, CopyRect_TrueColor, EncCopyRect, PixTrueColor)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, RRE_TrueColor, EncRRE, PixTrueColor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, CoRRE_TrueColor, EncCoRRE, PixTrueColor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, RRE_BGR233, EncRRE, PixBgr233)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, CoRRE_TinyColor, EncCoRRE, PixTinyColor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, Hextile_TrueColor, EncHextile, PixTrueColor)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, Hextile_BGR233, EncHextile, PixBgr233)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, CopyRect_BGR233, EncCopyRect, PixBgr233)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, CoRRE_BGR233, EncCoRRE, PixBgr233)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Decode, Hextile_TinyColor, EncHextile, PixTinyColor)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
#define CORPUS_ITEM(name, encoding, choice, item) \
  BENCHMARK_CAPTURE(Corpus, name, encoding, choice, item)->UseManualTime()->Unit(benchmark::kMicrosecond);
#define CORPUS_FAMILY(name, encoding, choice)                              \
  CORPUS_ITEM(name##_desktop, encoding, choice, corpus::desktop)           \
  CORPUS_ITEM(name##_photodesktop, encoding, choice, corpus::photoDesktop) \
  CORPUS_ITEM(name##_scrolltext, encoding, choice, corpus::scrollText)     \
  CORPUS_ITEM(name##_video, encoding, choice, corpus::video)               \
  CORPUS_ITEM(name##_photo, encoding, choice, corpus::photo)               \
  CORPUS_ITEM(name##_workstation, encoding, choice, corpus::workstation)
#define CORPUS_BENCH(name, encoding)                      \
  CORPUS_FAMILY(name##_TrueColor, encoding, PixTrueColor) \
  CORPUS_FAMILY(name##_BGR233, encoding, PixBgr233)

CORPUS_BENCH(Raw, EncRaw)
CORPUS_ITEM(CopyRect_TrueColor_scrolltext, EncCopyRect, PixTrueColor, corpus::scrollText)
CORPUS_ITEM(CopyRect_BGR233_scrolltext, EncCopyRect, PixBgr233, corpus::scrollText)
CORPUS_BENCH(RRE, EncRRE)
CORPUS_BENCH(CoRRE, EncCoRRE)
CORPUS_BENCH(Hextile, EncHextile)
CORPUS_BENCH(ZRLE, rfbwire::encZRLE)

BENCHMARK_CAPTURE(Paint, TrueColor, PixTrueColor)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Paint, BGR233, PixBgr233)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(UpdateToRepaint)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
