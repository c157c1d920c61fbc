// Keyboard mapping: X keysyms from RFB clients to PM character keys and virtual keys, played back through
// the hook library. Ctrl and Alt are followed across all clients so that Ctrl-Alt-Del can be intercepted.
#include "orvkeyboard.h"

#include <atomic>

#include "orvhooks.h"
#include "orvlog.h"

namespace {

struct KeyMapEntry {
  ULONG keysym;
  UCHAR vkey;
  UCHAR extended;
};

const KeyMapEntry kKeyMap[] = {
    {0xFF08, VK_BACKSPACE, 0}, {0xFF09, VK_TAB, 0},    {0xFF0B, VK_CLEAR, 0},
    {0xFF0D, VK_ENTER, 0},     {0xFF13, VK_PAUSE, 0},  {0xFF1B, VK_ESC, 0},
    {0xFFFF, VK_DELETE, 1},    {0xFF21, 0, 0},         {0xFF2E, 0, 0},
    {0xFF50, VK_HOME, 1},      {0xFF51, VK_LEFT, 1},   {0xFF52, VK_UP, 1},
    {0xFF53, VK_RIGHT, 1},     {0xFF54, VK_DOWN, 1},   {0xFF55, VK_PAGEUP, 1},
    {0xFF56, VK_PAGEDOWN, 1},  {0xFF57, VK_END, 1},    {0xFF63, VK_INSERT, 1},
    {0xFF80, VK_SPACE, 0},     {0xFF89, VK_TAB, 0},    {0xFF8D, VK_ENTER, 1},
    {0xFF91, VK_F1, 0},        {0xFF92, VK_F2, 0},     {0xFF93, VK_F3, 0},
    {0xFF94, VK_F4, 0},        {0xFF95, VK_HOME, 0},   {0xFF96, VK_LEFT, 0},
    {0xFF97, VK_UP, 0},        {0xFF98, VK_RIGHT, 0},  {0xFF99, VK_DOWN, 0},
    {0xFF9C, VK_END, 0},       {0xFF9A, VK_PAGEUP, 0}, {0xFF9B, VK_PAGEDOWN, 0},
    {0xFF9E, VK_INSERT, 0},    {0xFF9F, VK_DELETE, 0}, {0xFFE1, VK_SHIFT, 0},
    {0xFFE2, VK_SHIFT, 0},     {0xFFE3, VK_CTRL, 0},   {0xFFE4, VK_CTRL, 1},
    {0xFFE9, VK_ALT, 0},
};

// Shared by every client; each value is written whole.
std::atomic<HAB> g_lastHab{0};
std::atomic<BOOL> g_ctrlHeld{FALSE};
std::atomic<BOOL> g_altHeld{FALSE};

}  // namespace

BOOL MapKeysym(ULONG keysym, UCHAR &vkey, BOOL &extended) {
  // F1 to F24 are one run of keysyms and virtual keys.
  if (keysym >= 0xFFBE && keysym <= 0xFFD5) {
    vkey = (UCHAR)(VK_F1 + (keysym - 0xFFBE));
    extended = FALSE;
    return TRUE;
  }
  for (const KeyMapEntry &e : kKeyMap)
    if (e.keysym == keysym) {
      vkey = e.vkey;
      extended = e.extended;
      return TRUE;
    }
  return FALSE;
}

void InjectKey(HAB hab, ULONG keysym, BOOL down) {
  g_lastHab = hab;
  const ULONG keyFlags = down ? 0 : 1;
  if (keysym >= 0x20 && keysym <= 0xFF) {
    orvlog.Print(9, "latin-1 key: keysym %d(0x%x) down %d\n", (int)keysym, (unsigned)keysym, down ? 1 : 0);
    ForwardKeyEvent(hab, 0, (UCHAR)(keysym & 0xFF), keyFlags);
    return;
  }
  UCHAR vkey;
  BOOL extended;
  if (!MapKeysym(keysym, vkey, extended)) {
    orvlog.Print(8, "ignoring unknown keysym %d\n", (int)keysym);
    return;
  }
  orvlog.Print(9, "keyboard key: keysym %d(0x%x) vkCode 0x%x ext %d down %d\n", (int)keysym, (unsigned)keysym,
               (unsigned)vkey, extended ? 1 : 0, down ? 1 : 0);
  if (vkey == VK_CTRL) g_ctrlHeld = down ? TRUE : FALSE;
  if (vkey == VK_ALT) g_altHeld = down ? TRUE : FALSE;
  if (down && vkey == VK_DELETE && g_ctrlHeld.load() && g_altHeld.load()) {
    orvlog.Print(9, "Ctrl-Alt-Del pressed\n");
    WakeScreenBlankers();
    PTIB tib = nullptr;
    PPIB pib = nullptr;
    DosGetInfoBlocks(&tib, &pib);
    WinSwitchToProgram(WinQuerySwitchHandle(NULLHANDLE, pib ? (PID)pib->pib_ulpid : 0));
    return;
  }
  ForwardKeyEvent(hab, vkey, 0, keyFlags);
}

void ReleaseModifierKeys() {
  // The mapper's own record of held keys goes too, or a later client's plain Delete would count as
  // Ctrl-Alt-Del.
  g_ctrlHeld = FALSE;
  g_altHeld = FALSE;
  BYTE table[256];
  if (!WinSetKeyboardStateTable(HWND_DESKTOP, table, FALSE)) return;
  table[VK_SHIFT] = 0;
  table[VK_CTRL] = 0;
  table[VK_ALT] = 0;
  WinSetKeyboardStateTable(HWND_DESKTOP, table, TRUE);
}
