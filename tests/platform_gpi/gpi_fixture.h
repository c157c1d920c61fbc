// A headless screen for graphics tests, started without the window manager.
#ifndef GPI_FIXTURE_H
#define GPI_FIXTURE_H

#include <gtest/gtest.h>
#include <os2.h>
#include <os2emugfx.h>

#include "pmgpiint.h"

#include <cstring>
#include <vector>

class ScreenTest : public ::testing::Test {
protected:
  void StartScreen(LONG cx, LONG cy, ULONG bits) {
    ASSERT_TRUE(Os2GfxConfigure(cx, cy, bits, "headless"));
    ASSERT_TRUE(pmgpi::StartGraphics());
    ASSERT_TRUE(Os2GfxQueryScreen(&info_));
  }
  void TearDown() override {
    pmgpi::StopGraphics();
    Os2GfxResetConfig();
  }
  // Fills the screen with a deterministic pattern of raw pixel bytes.
  void FillPattern(unsigned seed) {
    std::vector<BYTE> bits(static_cast<size_t>(info_.cbStride) * info_.cy);
    unsigned v = seed;
    for (auto &b : bits) {
      v = v * 1103515245u + 12345u;
      b = static_cast<BYTE>(v >> 16);
    }
    ASSERT_TRUE(Os2GfxWriteScreen(0, 0, info_.cx, info_.cy, bits.data(), info_.cbStride));
  }
  const BYTE *ScreenRow(LONG y) const { return info_.pbBits + static_cast<size_t>(y) * info_.cbStride; }
  OS2SCREENINFO info_{};
};

#endif
