// Glimra's keyboard and pointer translation: PM character messages to X11 key symbols (keyboard map file,
// virtual keys, keypad, Control characters, plain characters), the sent modifier state with its menu
// commands, and the pointer buttons with the middle-button emulation. Independent of windows; the window
// feeds it messages and the time, and it sends through the sinks.
#ifndef GLIMRAINPUT_H
#define GLIMRAINPUT_H

#include <os2.h>

#include <stdint.h>

#include <string>

namespace glimra {

enum : uint32_t {
  KeyUnmapped = 0xFFFFFF,
  XK_Shift_L = 0xFFE1,
  XK_Shift_R = 0xFFE2,
  XK_Control_L = 0xFFE3,
  XK_Control_R = 0xFFE4,
  XK_Alt_L = 0xFFE9,
  XK_Alt_R = 0xFFEA,
  XK_Delete = 0xFFFF,
  XK_Escape = 0xFF1B,
  XK_Tab = 0xFF09,
  XK_F1 = 0xFFBE
};

// Menu commands that send keys.
enum KeyCommand {
  CmdCtlToggle = 221,
  CmdCtlDown = 222,
  CmdCtlUp = 223,
  CmdAltToggle = 231,
  CmdAltDown = 232,
  CmdAltUp = 233,
  CmdSendCAD = 240,
  CmdSendCtrlEsc = 241,
  CmdSendAltTab = 242,
  CmdF1 = 251,
  CmdF12 = 262
};

class KeySink {
public:
  virtual ~KeySink() = default;
  virtual void SendKey(bool down, uint32_t keysym) = 0;
  // The CTL (0) or ALT (1) indicator is told the new state.
  virtual void Indicator(int which, bool down) {}
};

class KeyMap {
public:
  KeyMap() { Clear(); }
  void Clear();
  // Reads "scan keysym" lines in hexadecimal; false when the file cannot be opened (the map stays).
  bool Load(const std::string &path);
  uint32_t Lookup(unsigned scan) const { return scan < 256 ? map_[scan] : KeyUnmapped; }
  void Set(unsigned scan, uint32_t sym) {
    if (scan < 256) map_[scan] = sym;
  }

private:
  uint32_t map_[256];
};

// The virtual-key table and the keypad table (0 when a key gives no symbol).
uint32_t VirtualKeySymbol(unsigned vk);
uint32_t KeypadSymbol(unsigned scan, bool numLock);

class Keyboard {
public:
  explicit Keyboard(KeySink &sink) : sink_(sink) {}
  KeyMap &Map() { return map_; }

  // Sends a key, keeping the sent modifier state and the indicators up to date.
  void SendKey(bool down, uint32_t keysym);
  // One WM_CHAR: flags, scan code, character, virtual key; numLock is the Num Lock toggle state.
  void OnChar(USHORT flags, UCHAR scan, USHORT ch, USHORT vk, bool numLock);
  // Focus came back: the actual state of Shift, Control and Alt.
  void OnFocus(bool shift, bool ctrl, bool alt);
  // The key commands of the menus; false for any other command.
  bool Command(int cmd);

  bool ShiftDown() const { return shift_; }
  bool CtrlDown() const { return ctrl_; }
  bool AltDown() const { return alt_; }

private:
  void SendWithRepeat(USHORT flags, uint32_t sym);
  KeySink &sink_;
  KeyMap map_;
  bool shift_ = false, ctrl_ = false, alt_ = false;
};

class PointerSink {
public:
  virtual ~PointerSink() = default;
  virtual void SendPointer(uint8_t mask, int x, int y) = 0;
};

// Button mask bits.
enum { BtnLeft = 1, BtnMiddle = 2, BtnRight = 4 };

class Pointer {
public:
  explicit Pointer(PointerSink &sink) : sink_(sink) {}
  void Reset() {
    down_ = sent_ = pending_ = 0;
    x_ = y_ = 0;
    time_ = 0;
  }
  // button: 1, 2, 3 as PM numbers them; x, y in framebuffer coordinates; now in microseconds.
  void Press(int button, int x, int y, uint64_t now);
  void Release(int button, int x, int y, uint64_t now);
  void Move(int x, int y, uint64_t now);
  void Timer(uint64_t now);
  uint8_t SentMask() const { return sent_; }
  uint8_t Pending() const { return pending_; }

private:
  static uint8_t Bit(int button) { return button == 1 ? BtnLeft : button == 2 ? BtnRight : BtnMiddle; }
  void FlushIfDue(int x, int y, uint64_t now);
  void Flush();
  void Record(int x, int y, uint64_t now) { x_ = x, y_ = y, time_ = now; }
  PointerSink &sink_;
  uint8_t down_ = 0, sent_ = 0, pending_ = 0;
  int x_ = 0, y_ = 0;
  uint64_t time_ = 0;
};

// Window position (PM, bottom-left origin) to framebuffer position, limited to the client and the
// framebuffer.
POINTL WindowToFramebuffer(LONG wx, LONG wy, LONG clientW, LONG clientH, LONG hOffset, LONG vOffset, LONG fbW,
                           LONG fbH);

}  // namespace glimra

#endif
