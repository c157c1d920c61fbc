// Keysyms played back through the hook state and TALINHK into a focused PM window, Ctrl-Alt-Del, the
// modifier release when the desktop ends, and the screen-blanker semaphores.
#include <os2.h>

#include <gtest/gtest.h>

#include <memory>

#include "desktop/pmfixture.h"
#include "orvdesktop.h"
#include "orvhooks.h"
#include "orvkeyboard.h"
#include "orvserver.h"

namespace {

using pmfix::App;
using pmfix::Recorder;

class Keyboard : public ::testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pmfix::StartWorkstation(1024, 768, 32)); }
  void SetUp() override {
    app.reset(new App);
    ASSERT_TRUE(app->Ok());
    w = app->MakeWindow(0, 0, 200, 200);
    app->Run([&] { return WinSetFocus(HWND_DESKTOP, w); });
    ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
    desktop.reset(new orvDesktop);
    ASSERT_TRUE(desktop->Init(&server));
    ASSERT_TRUE(HooksInstalled());
    hab = WinInitialize(0);
    Recorder::Get().Clear();
  }
  void TearDown() override {
    desktop.reset();
    app->Run([&] { return WinDestroyWindow(w); });
    app.reset();
    WinTerminate(hab);
  }
  // The WM_CHAR messages that the keys played before a marker key produced.
  std::vector<pmfix::Seen> CharsUpToMarker() {
    InjectKey(hab, 'z', TRUE);
    InjectKey(hab, 'z', FALSE);
    EXPECT_TRUE(Recorder::Get().Wait(w, WM_CHAR, 2));
    auto all = Recorder::Get().Of(w, WM_CHAR);
    Recorder::Get().Clear();
    std::vector<pmfix::Seen> out;
    for (auto &s : all)
      if (!(SHORT1FROMMP(s.mp1) & KC_CHAR) || (LONGFROMMP(s.mp2) & 0xFF) != 'z') out.push_back(s);
    return out;
  }

  orvServer server;
  std::unique_ptr<orvDesktop> desktop;
  std::unique_ptr<App> app;
  HWND w = 0;
  HAB hab = 0;
};

TEST_F(Keyboard, KeysymsBecomeCharactersOrVirtualKeys) {
  struct Case {
    ULONG keysym;
    BOOL down;
    int count;    // WM_CHAR messages expected
    USHORT vkey;  // 0: a character key
    USHORT ch;    // the character (character keys)
    UCHAR scan;
  } cases[] = {
      {0x61, TRUE, 1, 0, 0x61, 0x1E},       {0x61, FALSE, 1, 0, 0x61, 0x1E},
      {0xE9, TRUE, 1, 0, 0xE9, 0},          {0xFF0D, TRUE, 1, VK_ENTER, 0, 0x1C},
      {0xFF8D, TRUE, 1, VK_ENTER, 0, 0x1C}, {0xFF51, TRUE, 1, VK_LEFT, 0, 0x63},
      {0xFFBE, TRUE, 1, VK_F1, 0, 0x3B},    {0xFFCA, TRUE, 0, 0, 0, 0},  // F13: beyond the library's table
      {0xFFEA, TRUE, 0, 0, 0, 0},           {0x01, TRUE, 0, 0, 0, 0},
      {0xFFE5, TRUE, 0, 0, 0, 0},  // Caps_Lock is not in the map
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "keysym 0x" << c.keysym << " down " << c.down);
    InjectKey(hab, c.keysym, c.down);
    auto got = CharsUpToMarker();
    ASSERT_EQ((int)got.size(), c.count);
    if (!c.count) continue;
    const ULONG mp1 = LONGFROMMP(got[0].mp1), mp2 = LONGFROMMP(got[0].mp2);
    EXPECT_EQ((mp1 & KC_KEYUP) != 0, !c.down);
    EXPECT_EQ(mp1 >> 24, c.scan);
    if (c.vkey) {
      EXPECT_TRUE(mp1 & KC_VIRTUALKEY);
      EXPECT_EQ(mp2 >> 16, c.vkey);
    } else {
      EXPECT_TRUE(mp1 & KC_CHAR);
      EXPECT_EQ(mp2, c.ch);
    }
  }
}

// Ctrl-Alt-Del plays Ctrl and Alt but not Delete; Alt_R does not count as Alt; Ctrl-Delete is played.
TEST_F(Keyboard, CtrlAltDelIsNotPlayedBack) {
  InjectKey(hab, 0xFFE3, TRUE);  // Control_L
  InjectKey(hab, 0xFFE9, TRUE);  // Alt_L
  InjectKey(hab, 0xFFFF, TRUE);  // Delete
  auto got = CharsUpToMarker();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(SHORT2FROMMP(got[0].mp2), VK_CTRL);
  EXPECT_EQ(SHORT2FROMMP(got[1].mp2), VK_ALT);

  // The switch to the server's program may have taken the focus.
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  app->Run([&] { return WinSetFocus(HWND_DESKTOP, w); });
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  InjectKey(hab, 0xFFE9, FALSE);
  InjectKey(hab, 0xFFEA, TRUE);  // Alt_R: unknown, so Alt is not held
  InjectKey(hab, 0xFFFF, TRUE);
  InjectKey(hab, 0xFFFF, FALSE);
  InjectKey(hab, 0xFFE3, FALSE);
  got = CharsUpToMarker();
  ASSERT_EQ(got.size(), 4u);  // Alt up, Delete down and up, Ctrl up
  EXPECT_EQ(SHORT2FROMMP(got[1].mp2), VK_DELETE);
  EXPECT_TRUE(SHORT1FROMMP(got[1].mp1) & KC_CTRL);
}

// Releasing the modifiers also forgets that Ctrl and Alt were held, so a later plain Delete is played.
TEST_F(Keyboard, DeleteAfterReleasedModifiersIsPlayedBack) {
  InjectKey(hab, 0xFFE3, TRUE);  // Control_L
  InjectKey(hab, 0xFFE9, TRUE);  // Alt_L
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_CHAR, 2));
  ReleaseModifierKeys();
  Recorder::Get().Clear();
  InjectKey(hab, 0xFFFF, TRUE);  // Delete
  auto got = CharsUpToMarker();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(SHORT2FROMMP(got[0].mp2), VK_DELETE);
  EXPECT_FALSE(SHORT1FROMMP(got[0].mp1) & (KC_CTRL | KC_ALT));
}

// When the desktop ends, Shift, Ctrl and Alt are up in PM's key state, even if a client never released
// them; afterwards playback does nothing.
TEST_F(Keyboard, ModifiersUpAfterTheDesktopEnds) {
  InjectKey(hab, 0xFFE1, TRUE);
  InjectKey(hab, 0xFFE3, TRUE);
  InjectKey(hab, 0xFFE9, TRUE);
  ASSERT_TRUE(Recorder::Get().Wait(w, WM_CHAR, 3));
  EXPECT_TRUE(WinGetKeyState(HWND_DESKTOP, VK_SHIFT) & 0x8000);
  EXPECT_TRUE(WinGetKeyState(HWND_DESKTOP, VK_ALT) & 0x8000);
  desktop.reset();
  for (LONG vk : {VK_SHIFT, VK_CTRL, VK_ALT}) EXPECT_FALSE(WinGetKeyState(HWND_DESKTOP, vk) & 0x8000) << vk;
  EXPECT_FALSE(HooksInstalled());
  Recorder::Get().Clear();
  ForwardKeyEvent(hab, 0, 'q', 0);
  ForwardMouseEvent(hab, 0x03, 10, 10);
  ASSERT_TRUE(Os2EmuWaitIdle(3000, 0));
  EXPECT_TRUE(Recorder::Get().Of(w, WM_CHAR).empty());
  EXPECT_TRUE(Recorder::Get().Of(w, WM_BUTTON1DOWN).empty());
  InjectKey(hab, 0xFFE9, FALSE);  // the mapper's own Alt and Ctrl flags follow the clients again
  InjectKey(hab, 0xFFE3, FALSE);
}

// The screen blankers' semaphores that exist are posted (when the hooks are installed and on request);
// absent ones are skipped.
TEST_F(Keyboard, ScreenBlankersAreWoken) {
  HEV off = 0, dpms = 0;
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\BLACKOUT\\OFF", &off, 0, FALSE), (APIRET)NO_ERROR);
  ASSERT_EQ(DosCreateEventSem("\\SEM32\\BLANKER\\DPMS", &dpms, 0, FALSE), (APIRET)NO_ERROR);
  ULONG count = 0;
  WakeScreenBlankers();
  ASSERT_EQ(DosQueryEventSem(off, &count), (APIRET)NO_ERROR);
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(DosQueryEventSem(dpms, &count), (APIRET)NO_ERROR);
  EXPECT_EQ(count, 1u);
  DosResetEventSem(off, &count);
  desktop.reset();
  desktop.reset(new orvDesktop);
  ASSERT_TRUE(desktop->Init(&server));  // installing the hooks wakes them too
  ASSERT_EQ(DosQueryEventSem(off, &count), (APIRET)NO_ERROR);
  EXPECT_EQ(count, 1u);
  DosCloseEventSem(off);
  DosCloseEventSem(dpms);
}

}  // namespace
