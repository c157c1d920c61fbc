// Glimra's keyboard and pointer translation.
#include "glimrainput.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace glimra {

void KeyMap::Clear() {
  for (auto &m : map_) m = KeyUnmapped;
}

bool KeyMap::Load(const std::string &path) {
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return false;
  char line[256];
  while (fgets(line, sizeof line, f)) {
    size_t len = strlen(line);
    if (len == sizeof line - 1 && line[len - 1] != '\n') {
      // The rest of an over-long line is not a line of its own.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
    }
    if (line[0] == '#') continue;
    unsigned scan, sym;
    if (sscanf(line, "%x %x", &scan, &sym) != 2 || scan >= 256) continue;
    map_[scan] = sym;
  }
  fclose(f);
  return true;
}

uint32_t VirtualKeySymbol(unsigned vk) {
  switch (vk) {
    case VK_BREAK:
      return 0xFF6B;
    case VK_BACKSPACE:
      return 0xFF08;
    case VK_TAB:
      return 0xFF09;
    case VK_NEWLINE:
      return 0xFF0D;
    case VK_SHIFT:
      return 0xFFE1;
    case VK_CTRL:
      return 0xFFE3;
    case VK_PAUSE:
      return 0xFF13;
    case VK_CAPSLOCK:
      return 0xFFE5;
    case VK_ESC:
      return 0xFF1B;
    case VK_SPACE:
      return 0x0020;
    case VK_PAGEUP:
      return 0xFF55;
    case VK_PAGEDOWN:
      return 0xFF56;
    case VK_END:
      return 0xFF57;
    case VK_HOME:
      return 0xFF50;
    case VK_LEFT:
      return 0xFF51;
    case VK_UP:
      return 0xFF52;
    case VK_RIGHT:
      return 0xFF53;
    case VK_DOWN:
      return 0xFF54;
    case VK_PRINTSCRN:
      return 0xFF61;
    case VK_INSERT:
      return 0xFF63;
    case VK_DELETE:
      return 0xFFFF;
    case VK_SCRLLOCK:
      return 0xFF14;
    case VK_NUMLOCK:
      return 0xFF7F;
    case VK_ENTER:
      return 0xFF0D;
    case VK_SYSRQ:
      return 0xFF15;
    case VK_CLEAR:
      return 0xFF0B;
    default:
      if (vk >= VK_F1 && vk <= VK_F24) return 0xFFBE + (vk - VK_F1);
      return 0;
  }
}

uint32_t KeypadSymbol(unsigned scan, bool numLock) {
  static const uint32_t on[13] = {0x37, 0x38, 0x39, 0x2D, 0x34, 0x35, 0x36, 0x2B, 0x31, 0x32, 0x33, 0x30, 0x2E};
  static const uint32_t off[13] = {0xFF50, 0xFF52, 0xFF55, 0x2D,   0xFF51, 0x35,  0xFF53,
                                   0x2B,   0xFF57, 0xFF54, 0xFF56, 0xFF63, 0xFFFF};
  if (scan < 71 || scan > 83) return 0;
  return (numLock ? on : off)[scan - 71];
}

void Keyboard::SendKey(bool down, uint32_t sym) {
  switch (sym) {
    case XK_Shift_L:
    case XK_Shift_R:
      shift_ = down;
      break;
    case XK_Control_L:
    case XK_Control_R:
      ctrl_ = down;
      sink_.Indicator(0, down);
      break;
    case XK_Alt_L:
    case XK_Alt_R:
      alt_ = down;
      sink_.Indicator(1, down);
      break;
    default:
      break;
  }
  sink_.SendKey(down, sym);
}

void Keyboard::SendWithRepeat(USHORT flags, uint32_t sym) {
  bool up = (flags & KC_KEYUP) != 0;
  // An auto-repeated press (the window system marks it KC_PREVDOWN) first releases the key, so that the
  // server sees release-press pairs and never two presses in a row.
  if (!up && (flags & KC_PREVDOWN)) SendKey(false, sym);
  SendKey(!up, sym);
}

void Keyboard::OnChar(USHORT flags, UCHAR scan, USHORT ch, USHORT vk, bool numLock) {
  uint32_t mapped = map_.Lookup(scan);
  if (mapped != KeyUnmapped) {
    SendWithRepeat(flags, mapped);
    return;
  }
  if (flags & KC_VIRTUALKEY) {
    if (vk > 175) return;
    uint32_t sym = scan >= 71 && scan <= 83 ? KeypadSymbol(scan, numLock) : VirtualKeySymbol(vk);
    if (sym) SendWithRepeat(flags, sym);
    return;
  }
  if (flags & KC_ALT) return;
  if (flags & KC_CTRL) {
    SendWithRepeat(flags, (ch & 31) | 64);
    return;
  }
  // A character is sent as a press and a release when its key goes down; the key-up message of the same
  // key carries the character again and is not sent a second time.
  if ((flags & KC_CHAR) && !(flags & KC_KEYUP)) {
    SendKey(true, ch & 0xFF);
    SendKey(false, ch & 0xFF);
  }
}

void Keyboard::OnFocus(bool shift, bool ctrl, bool alt) {
  if (shift != shift_) SendKey(shift, XK_Shift_L);
  if (ctrl != ctrl_) SendKey(ctrl, XK_Control_L);
  if (alt != alt_) SendKey(alt, XK_Alt_L);
}

bool Keyboard::Command(int cmd) {
  switch (cmd) {
    case CmdCtlToggle:
      SendKey(!ctrl_, XK_Control_L);
      return true;
    case CmdCtlDown:
      SendKey(true, XK_Control_L);
      return true;
    case CmdCtlUp:
      SendKey(false, XK_Control_L);
      return true;
    case CmdAltToggle:
      SendKey(!alt_, XK_Alt_L);
      return true;
    case CmdAltDown:
      SendKey(true, XK_Alt_L);
      return true;
    case CmdAltUp:
      SendKey(false, XK_Alt_L);
      return true;
    case CmdSendCAD:
      SendKey(true, XK_Control_L);
      SendKey(true, XK_Alt_L);
      SendKey(true, XK_Delete);
      SendKey(false, XK_Delete);
      SendKey(false, XK_Alt_L);
      SendKey(false, XK_Control_L);
      return true;
    case CmdSendCtrlEsc:
      SendKey(true, XK_Control_L);
      SendKey(true, XK_Escape);
      SendKey(false, XK_Escape);
      SendKey(false, XK_Control_L);
      return true;
    case CmdSendAltTab:
      SendKey(true, XK_Alt_L);
      SendKey(true, XK_Tab);
      SendKey(false, XK_Tab);
      SendKey(false, XK_Alt_L);
      return true;
    default:
      if (cmd >= CmdF1 && cmd <= CmdF12) {
        uint32_t sym = XK_F1 + uint32_t(cmd - CmdF1);
        SendKey(true, sym);
        SendKey(false, sym);
        return true;
      }
      return false;
  }
}

void Pointer::Flush() {
  uint8_t before = sent_;
  for (uint8_t bit : {uint8_t(BtnLeft), uint8_t(BtnMiddle), uint8_t(BtnRight)}) {
    if (!(pending_ & bit)) continue;
    if (down_ & bit)
      sent_ |= bit;
    else
      sent_ &= uint8_t(~bit);
  }
  pending_ = 0;
  if (sent_ != before) sink_.SendPointer(sent_, x_, y_);
}

void Pointer::FlushIfDue(int x, int y, uint64_t now) {
  bool moved = std::abs(x - x_) > 8 || std::abs(y - y_) > 8;
  bool late = now - time_ > 50000;
  if (moved || late) Flush();
}

void Pointer::Press(int button, int x, int y, uint64_t now) {
  FlushIfDue(x, y, now);
  uint8_t b = Bit(button);
  down_ |= b;
  if ((pending_ & (BtnLeft | BtnRight)) && (down_ & BtnLeft) && (down_ & BtnRight)) {
    sent_ = uint8_t((sent_ & ~(BtnLeft | BtnRight)) | BtnMiddle);
    sink_.SendPointer(sent_, x, y);
    pending_ = 0;
  } else {
    pending_ |= b;
  }
  Record(x, y, now);
}

void Pointer::Release(int button, int x, int y, uint64_t now) {
  FlushIfDue(x, y, now);
  uint8_t b = Bit(button);
  down_ &= uint8_t(~b);
  if (sent_ & BtnMiddle) {
    if (!(down_ & (BtnLeft | BtnRight))) {
      sent_ &= uint8_t(~BtnMiddle);
      sink_.SendPointer(sent_, x, y);
    }
  } else {
    if (pending_ & b) {
      // A press still waiting for its partner is sent before its release, so that a quick click is
      // not lost.
      sent_ |= uint8_t(pending_ & (down_ | b));
      pending_ = 0;
      sink_.SendPointer(sent_, x, y);
    }
    if (sent_ & b) {
      sent_ &= uint8_t(~b);
      sink_.SendPointer(sent_, x, y);
    }
  }
  Record(x, y, now);
}

void Pointer::Move(int x, int y, uint64_t now) {
  FlushIfDue(x, y, now);
  sink_.SendPointer(sent_, x, y);
  Record(x, y, now);
}

void Pointer::Timer(uint64_t now) {
  if (pending_ && now - time_ > 50000) Flush();
}

POINTL WindowToFramebuffer(LONG wx, LONG wy, LONG clientW, LONG clientH, LONG hOffset, LONG vOffset, LONG fbW,
                           LONG fbH) {
  wx = std::max<LONG>(0, std::min(wx, clientW));
  wy = std::max<LONG>(0, std::min(wy, clientH));
  POINTL p;
  p.x = std::max<LONG>(0, std::min<LONG>(wx + hOffset, fbW - 1));
  // PM's row 0 is the bottom one: framebuffer row height - 1 - y.
  p.y = std::max<LONG>(0, std::min<LONG>(fbH - 1 - (wy + vOffset), fbH - 1));
  return p;
}

}  // namespace glimra
