// Glimra's keyboard translation, modifier commands and pointer buttons.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "glimrainput.h"

using namespace glimra;

namespace {

struct Keys : KeySink {
  std::vector<std::pair<bool, uint32_t>> sent;
  std::vector<std::pair<int, bool>> indicators;
  void SendKey(bool down, uint32_t sym) override { sent.push_back({down, sym}); }
  void Indicator(int which, bool down) override { indicators.push_back({which, down}); }
};

using KeyList = std::vector<std::pair<bool, uint32_t>>;

TEST(Keyboard, TranslationOrder) {
  struct Case {
    const char *name;
    USHORT flags;
    UCHAR scan;
    USHORT ch, vk;
    bool numLock;
    KeyList expect;
  } cases[] = {
      {"mapped scan code wins over everything", KC_VIRTUALKEY | KC_ALT, 30, 'a', VK_F1, false, {{true, 0x1234}}},
      {"virtual key", KC_VIRTUALKEY, 28, 0, VK_ENTER, false, {{true, 0xFF0D}}},
      {"virtual key release", KC_VIRTUALKEY | KC_KEYUP, 1, 0, VK_ESC, false, {{false, 0xFF1B}}},
      {"F24", KC_VIRTUALKEY, 0x5D, 0, VK_F24, false, {{true, 0xFFD5}}},
      {"virtual key without symbol", KC_VIRTUALKEY, 56, 0, VK_ALT, false, {}},
      {"virtual key above 175", KC_VIRTUALKEY, 5, 0, 176, false, {}},
      {"keypad 8, Num Lock off", KC_VIRTUALKEY, 72, 0, VK_UP, false, {{true, 0xFF52}}},
      {"keypad 8, Num Lock on", KC_VIRTUALKEY | KC_CHAR, 72, '8', VK_UP, true, {{true, 0x38}}},
      {"keypad full stop, Num Lock on", KC_VIRTUALKEY, 83, 0, VK_DELETE, true, {{true, 0x2E}}},
      {"Alt with a character", KC_CHAR | KC_ALT, 31, 's', 0, false, {}},
      {"Control character", KC_CTRL, 46, 'c', 0, false, {{true, 'C'}}},
      {"Control character released", KC_CTRL | KC_KEYUP, 46, 'c', 0, false, {{false, 'C'}}},
      {"plain character", KC_CHAR, 30, 0x1E4, 0, false, {{true, 0xE4}, {false, 0xE4}}},
      {"character on key release", KC_CHAR | KC_KEYUP, 30, 'a', 0, false, {}},
      {"nothing at all", KC_SCANCODE, 30, 0, 0, false, {}},
  };
  for (const Case &c : cases) {
    Keys sink;
    Keyboard kb(sink);
    kb.Map().Set(30, 0x1234);
    if (std::string(c.name).find("mapped") == std::string::npos) kb.Map().Set(30, KeyUnmapped);
    kb.OnChar(c.flags, c.scan, c.ch, c.vk, c.numLock);
    EXPECT_EQ(sink.sent, c.expect) << c.name;
  }
}

TEST(Keyboard, AutoRepeatGivesReleasePressPairs) {
  Keys sink;
  Keyboard kb(sink);
  kb.OnChar(KC_VIRTUALKEY, 0x50, 0, VK_DOWN, false);
  kb.OnChar(KC_VIRTUALKEY | KC_PREVDOWN, 0x50, 0, VK_DOWN, false);
  kb.OnChar(KC_VIRTUALKEY | KC_PREVDOWN, 0x50, 0, VK_DOWN, false);
  kb.OnChar(KC_VIRTUALKEY | KC_KEYUP | KC_PREVDOWN, 0x50, 0, VK_DOWN, false);
  KeyList want = {{true, 0xFF54},  {false, 0xFF54}, {true, 0xFF54},
                  {false, 0xFF54}, {true, 0xFF54},  {false, 0xFF54}};
  EXPECT_EQ(sink.sent, want);
  // Only the previous-down flag makes a repeat: presses of other keys between, and a fresh press after a
  // release, are plain presses (the window system marks every typematic repeat).
  sink.sent.clear();
  kb.OnChar(KC_VIRTUALKEY, 0x50, 0, VK_DOWN, false);
  kb.OnChar(KC_VIRTUALKEY, 0x48, 0, VK_UP, false);
  kb.OnChar(KC_VIRTUALKEY | KC_KEYUP, 0x50, 0, VK_DOWN, false);
  kb.OnChar(KC_VIRTUALKEY, 0x50, 0, VK_DOWN, false);
  kb.OnChar(KC_CTRL | KC_PREVDOWN, 46, 'c', 0, false);
  want = {{true, 0xFF54}, {true, 0xFF52}, {false, 0xFF54}, {true, 0xFF54}, {false, 'C'}, {true, 'C'}};
  EXPECT_EQ(sink.sent, want);
}

TEST(Keyboard, ModifierStateIndicatorsAndCommands) {
  Keys sink;
  Keyboard kb(sink);
  kb.OnChar(KC_VIRTUALKEY, 29, 0, VK_CTRL, false);
  EXPECT_TRUE(kb.CtrlDown());
  EXPECT_EQ(sink.indicators, (std::vector<std::pair<int, bool>>{{0, true}}));
  // Focus returns with Control released meanwhile: Control_L up is sent.
  sink.sent.clear();
  kb.OnFocus(false, false, false);
  EXPECT_EQ(sink.sent, (KeyList{{false, XK_Control_L}}));
  EXPECT_FALSE(kb.CtrlDown());
  kb.OnFocus(false, false, false);
  EXPECT_EQ(sink.sent.size(), 1u) << "nothing differs, nothing sent";

  sink.sent.clear();
  sink.indicators.clear();
  ASSERT_TRUE(kb.Command(CmdSendCAD));
  KeyList cad = {{true, XK_Control_L}, {true, XK_Alt_L},  {true, XK_Delete},
                 {false, XK_Delete},   {false, XK_Alt_L}, {false, XK_Control_L}};
  EXPECT_EQ(sink.sent, cad);
  EXPECT_FALSE(kb.CtrlDown());
  EXPECT_FALSE(kb.AltDown());
  EXPECT_EQ(sink.indicators.back(), std::make_pair(0, false));

  struct Cmd {
    int cmd;
    KeyList expect;
  } cmds[] = {
      {CmdSendCtrlEsc, {{true, XK_Control_L}, {true, XK_Escape}, {false, XK_Escape}, {false, XK_Control_L}}},
      {CmdSendAltTab, {{true, XK_Alt_L}, {true, XK_Tab}, {false, XK_Tab}, {false, XK_Alt_L}}},
      {CmdCtlToggle, {{true, XK_Control_L}}},
      {CmdCtlToggle, {{false, XK_Control_L}}},
      {CmdAltDown, {{true, XK_Alt_L}}},
      {CmdAltToggle, {{false, XK_Alt_L}}},
      {CmdCtlUp, {{false, XK_Control_L}}},
      {CmdF1, {{true, 0xFFBE}, {false, 0xFFBE}}},
      {CmdF12, {{true, 0xFFC9}, {false, 0xFFC9}}},
  };
  for (const Cmd &c : cmds) {
    sink.sent.clear();
    EXPECT_TRUE(kb.Command(c.cmd));
    EXPECT_EQ(sink.sent, c.expect) << c.cmd;
  }
  EXPECT_FALSE(kb.Command(203));
}

TEST(Keyboard, MapFile) {
  char path[] = "/tmp/glimra-keymap-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text = "# comment 10 20\n1e 61\n  2f   ffe9\nbad line\n100 41\n" + std::string(300, 'x') + " 30 31\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  KeyMap m;
  ASSERT_TRUE(m.Load(path));
  unlink(path);
  EXPECT_EQ(m.Lookup(0x1e), 0x61u);
  EXPECT_EQ(m.Lookup(0x2f), 0xffe9u);
  EXPECT_EQ(m.Lookup(0x10), KeyUnmapped);
  EXPECT_EQ(m.Lookup(0x30), KeyUnmapped) << "the tail of an over-long line is no line";
  EXPECT_EQ(m.Lookup(0x100), KeyUnmapped);
  EXPECT_FALSE(m.Load("/nonexistent/keymap"));
  EXPECT_EQ(m.Lookup(0x1e), 0x61u) << "a missing file leaves the map";
}

struct Events : PointerSink {
  struct E {
    uint8_t mask;
    int x, y;
    bool operator==(const E &o) const { return mask == o.mask && x == o.x && y == o.y; }
  };
  std::vector<E> sent;
  void SendPointer(uint8_t mask, int x, int y) override { sent.push_back({mask, x, y}); }
};

std::ostream &operator<<(std::ostream &o, const Events::E &e) {
  return o << "{" << int(e.mask) << "," << e.x << "," << e.y << "}";
}

const uint64_t ms = 1000;

TEST(PointerButtons, LeftAndRightTogetherAreTheMiddleButton) {
  Events ev;
  Pointer p(ev);
  p.Press(1, 100, 100, 1000 * ms);
  p.Press(2, 104, 103, 1040 * ms);  // 40 ms and 4 pixels later
  p.Release(1, 104, 103, 1100 * ms);
  p.Release(2, 104, 103, 1110 * ms);
  EXPECT_EQ(ev.sent, (std::vector<Events::E>{{BtnMiddle, 104, 103}, {0, 104, 103}}));
}

TEST(PointerButtons, TooLateOrTooFarAreTwoButtons) {
  struct Case {
    const char *name;
    uint64_t dt;
    int dx;
  } cases[] = {{"51 ms", 51 * ms, 0}, {"9 pixels", 10 * ms, 9}, {"3 s", 3000 * ms, 0}};
  for (const Case &c : cases) {
    Events ev;
    Pointer p(ev);
    p.Press(1, 10, 10, 5000 * ms);
    p.Press(2, 10 + c.dx, 10, 5000 * ms + c.dt);
    p.Timer(5000 * ms + c.dt + 60 * ms);
    std::vector<Events::E> want = {{BtnLeft, 10, 10}, {BtnLeft | BtnRight, 10 + c.dx, 10}};
    EXPECT_EQ(ev.sent, want) << c.name;
  }
}

TEST(PointerButtons, ThePendingPressIsSentByTimerMoveOrRelease) {
  Events ev;
  Pointer p(ev);
  p.Press(1, 5, 5, 0);
  p.Timer(30 * ms);
  EXPECT_TRUE(ev.sent.empty()) << "still waiting for a partner";
  p.Timer(51 * ms);
  EXPECT_EQ(ev.sent, (std::vector<Events::E>{{BtnLeft, 5, 5}}));
  p.Release(1, 5, 5, 80 * ms);
  EXPECT_EQ(ev.sent.back(), (Events::E{0, 5, 5}));

  // A move far away flushes first, then reports the position with the buttons.
  ev.sent.clear();
  p.Press(3, 5, 5, 1000 * ms);
  p.Move(40, 5, 1010 * ms);
  EXPECT_EQ(ev.sent, (std::vector<Events::E>{{BtnMiddle, 5, 5}, {BtnMiddle, 40, 5}}));
  p.Release(3, 40, 5, 1100 * ms);

  // A quick click within 50 ms is still a press and a release.
  ev.sent.clear();
  p.Press(1, 7, 7, 2000 * ms);
  p.Release(1, 7, 7, 2010 * ms);
  p.Timer(2100 * ms);
  EXPECT_EQ(ev.sent, (std::vector<Events::E>{{BtnLeft, 7, 7}, {0, 7, 7}}));
}

TEST(PointerPosition, WindowToFramebuffer) {
  // A 100 x 50 client over a 400 x 300 framebuffer scrolled to x 30 and 20 pixels above the bottom.
  struct Case {
    LONG wx, wy, fx, fy;
  } cases[] = {{0, 49, 30, 230}, {0, 0, 30, 279}, {99, 0, 129, 279}, {-5, 200, 30, 229}, {500, -9, 130, 279}};
  for (const Case &c : cases) {
    POINTL p = WindowToFramebuffer(c.wx, c.wy, 100, 50, 30, 20, 400, 300);
    EXPECT_EQ(p.x, c.fx) << c.wx << "," << c.wy;
    EXPECT_EQ(p.y, c.fy) << c.wx << "," << c.wy;
  }
}

}  // namespace
