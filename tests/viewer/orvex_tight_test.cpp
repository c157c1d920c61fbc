// Glimra against ORVEX over Tight on the demo desktop with a photograph in a window: with JPEG the bitmap
// is close to the screen (and, JPEG being lossy, not equal to it in the photograph); lossless Tight gives
// the screen pixel for pixel, in True Color and in BGR233.
#include <gtest/gtest.h>

#include <os2.h>

#include <math.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/demoserver.h"
#include "common/photowindow.h"
#include "glimraproto.h"
#include "password.h"
#include "scripted.h"

using namespace glimra;

namespace {

const char kPassword[] = "tight123";

unsigned To233(uint32_t rgb) {
  auto s = [](uint32_t v, uint32_t max) { return (v * max + 127) / 255; };
  return s((rgb >> 16) & 255, 7) | s((rgb >> 8) & 255, 7) << 3 | s(rgb & 255, 3) << 6;
}

uint32_t From233(unsigned i) {
  return ((i & 7) * 255 / 7) << 16 | (((i >> 3) & 7) * 255 / 7) << 8 | ((i >> 6) * 255 / 3);
}

class TightAgainstOrvex : public orvtest::DemoServerTest {
protected:
  TightAgainstOrvex() : DemoServerTest(kPassword) {}

  // How the bitmap compares with the screen outside the unsteady parts, in the photograph and elsewhere.
  struct Comparison {
    double photoPsnr = 0, restPsnr = 0;
    long photoDiffs = 0, restDiffs = 0;
  };
  Comparison Compare(DecoderFamily &fam, bool eightBit) {
    Comparison c;
    const std::vector<ULONG> screen = ReadScreen();
    const std::vector<uint32_t> got = fam.ReadPixels();
    if (screen.empty() || got.size() != screen.size()) return c;
    int left, top, right, bottom;
    photo->Area(H, left, top, right, bottom);
    const Unsteady unsteady = UnsteadyParts();
    double sum[2] = {0, 0};
    long count[2] = {0, 0};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (unsteady.Has(x, y)) continue;
        const int in = x >= left && x < right && y >= top && y < bottom ? 0 : 1;
        uint32_t s = screen[size_t(y) * W + x] & 0xFFFFFF;
        if (eightBit) s = From233(To233(s));
        const uint32_t g = got[size_t(y) * W + x];
        if (g != s) ++(in == 0 ? c.photoDiffs : c.restDiffs);
        for (int shift : {0, 8, 16}) {
          const double d = double((s >> shift) & 255) - double((g >> shift) & 255);
          sum[in] += d * d;
        }
        count[in] += 3;
      }
    auto psnr = [](double s, long n) { return s == 0 || n == 0 ? 99.0 : 10 * log10(255.0 * 255.0 * n / s); };
    c.photoPsnr = psnr(sum[0], count[0]);
    c.restPsnr = psnr(sum[1], count[1]);
    return c;
  }

  // Connects with Tight and the quality, waits until `good` holds of the comparison (or the time is up).
  Comparison Run(int choice, int quality, const std::function<bool(const Comparison &)> &good) {
    Recorder events;
    ConnectionOptions opts;
    opts.host = "127.0.0.1:" + std::to_string(port);
    opts.pixelFormat = choice;
    opts.encoding = EncTight;
    opts.jpegQuality = quality;
    opts.shared = true;
    RfbConnection conn(opts, events);
    conn.SetDisplayColours(256);
    events.onAuth = [&](uint8_t *challenge) {
      orvdes::EncryptChallenge(challenge, kPassword);
      conn.SendAuthResponse(challenge);
    };
    std::thread net([&] { conn.Run(); });
    Comparison c;
    if (events.WaitFor("setup:*") && events.WaitFor("inv:0,0,1024,768")) {
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < end) {
        Os2EmuWaitIdle(2000, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        c = Compare(*conn.Family(), choice != PixTrueColor);
        if (good(c)) break;
      }
    } else {
      ADD_FAILURE() << "no first update";
    }
    EXPECT_GT(conn.RectsDecoded(EncTight), 0);
    EXPECT_EQ(events.FatalText(), "");
    conn.Stop();
    net.join();
    return c;
  }

  void SetUp() override {
    DemoServerTest::SetUp();
    photo.reset(new orvtest::PhotoWindow(300, 200, 480, 320));
    ASSERT_TRUE(photo->Ok());
    Os2EmuWaitIdle(3000, 50);
  }
  void TearDown() override {
    photo.reset();
    DemoServerTest::TearDown();
  }

  std::unique_ptr<orvtest::PhotoWindow> photo;
};

TEST_F(TightAgainstOrvex, JpegShowsThePhotoDesktopCloseToTheScreen) {
  for (int quality : {6, 9}) {
    SCOPED_TRACE(quality);
    const double bound = quality == 6 ? 30 : 36;
    Comparison c =
        Run(PixTrueColor, quality, [&](const Comparison &k) { return k.photoPsnr >= bound && k.restPsnr >= 38; });
    EXPECT_GE(c.photoPsnr, bound);
    EXPECT_GE(c.restPsnr, 38);
    EXPECT_GT(c.photoDiffs, 0) << "the photograph came without JPEG";
    printf("quality %d: photograph %.1f dB, the rest %.1f dB\n", quality, c.photoPsnr, c.restPsnr);
  }
}

TEST_F(TightAgainstOrvex, LosslessEqualsTheScreen) {
  for (int choice : {PixTrueColor, PixBgr233}) {
    SCOPED_TRACE(choice);
    Comparison c = Run(choice, -1, [](const Comparison &k) { return k.photoDiffs == 0 && k.restDiffs == 0; });
    EXPECT_EQ(c.photoDiffs, 0);
    EXPECT_EQ(c.restDiffs, 0);
  }
}

}  // namespace
