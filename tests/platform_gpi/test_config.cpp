// Configuration texts from the environment and from presentation parameters.
#include <gtest/gtest.h>

#include "pmgpiint.h"

namespace {

TEST(GraphicsConfig, ScreenTextsAreCheckedBeforeUse) {
  struct Case {
    const char *text;
    bool ok;
    LONG w, h;
    ULONG bits;
  } cases[] = {
      {"1024x768x32", true, 1024, 768, 32},
      {"640x480x8", true, 640, 480, 8},
      {"1x1x16", true, 1, 1, 16},
      {"800x600x24", true, 800, 600, 24},
      {"800x600x15", false, 0, 0, 0},
      {"0x600x32", false, 0, 0, 0},
      {"-5x600x32", false, 0, 0, 0},
      {"800x600", false, 0, 0, 0},
      {"800x600x32x", false, 0, 0, 0},
      {"16385x10x32", false, 0, 0, 0},
      {"16384x16384x32", false, 0, 0, 0},  // 1 GiB of pels
      {"99999999999x1x32", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"x", false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    pmgpi::GraphicsConfig cfg;
    cfg.width = 7;
    EXPECT_EQ(pmgpi::ParseScreenText(c.text, &cfg), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(cfg.width, c.w);
      EXPECT_EQ(cfg.height, c.h);
      EXPECT_EQ(cfg.bits, c.bits);
    } else {
      EXPECT_EQ(cfg.width, 7) << "unchanged on failure: " << c.text;
    }
  }
  EXPECT_FALSE(pmgpi::ParseScreenText(nullptr, nullptr));
  pmgpi::DisplayMode m = pmgpi::DisplayMode::Headless;
  EXPECT_TRUE(pmgpi::ParseDisplayMode("x11-rootless", &m));
  EXPECT_EQ(m, pmgpi::DisplayMode::X11Rootless);
  EXPECT_FALSE(pmgpi::ParseDisplayMode("X11", &m));
  EXPECT_FALSE(pmgpi::ParseDisplayMode("x11 ", &m));
}

TEST(GraphicsConfig, FontNamesGiveSizeAndFace) {
  struct Case {
    const char *text;
    bool ok;
    LONG points;
    const char *face;
  } cases[] = {
      {"8.Helv", true, 8, "Helv"},
      {"9.WarpSans", true, 9, "WarpSans"},
      {"10.System VIO", true, 10, "System VIO"},
      {"12.Helv.Bold", true, 12, "Helv.Bold"},
      {"Helv", false, 0, ""},
      {".Helv", false, 0, ""},
      {"8.", false, 0, ""},
      {"0.Helv", false, 0, ""},
      {"1000.Helv", false, 0, ""},
      {"8x.Helv", false, 0, ""},
  };
  for (const Case &c : cases) {
    LONG pts = 0;
    std::string face;
    EXPECT_EQ(pmgpi::ParseFontNameSize(c.text, &pts, &face), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(pts, c.points);
      EXPECT_EQ(face, c.face);
    }
  }
}

}  // namespace
