// Clipboard text between the server and the Presentation Manager clipboard.
#include <os2.h>

#include <string.h>

#include <string>

#include "glimraapp.h"

namespace glimra {

// The server's last clipboard text, as giveable shared memory handed to the clipboard.
void CopyToClipboard(App &a) {
  if (!a.haveServerText) return;
  size_t len = strlen(a.serverText.c_str());
  PVOID mem = nullptr;
  if (len + 2 > DOS_MAX_ALLOC || DosAllocSharedMem(&mem, nullptr, ULONG(len + 2),
                                                   PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR)
    return;
  memcpy(mem, a.serverText.c_str(), len + 1);
  static_cast<char *>(mem)[len + 1] = 0;
  if (WinOpenClipbrd(a.hab)) {
    WinEmptyClipbrd(a.hab);
    if (!WinSetClipbrdData(a.hab, uintptr_t(mem), CF_TEXT, CFI_POINTER)) DosFreeMem(mem);
    WinCloseClipbrd(a.hab);
  } else {
    DosFreeMem(mem);
  }
}

// The clipboard's text to the server, without carriage returns.
void PasteFromClipboard(App &a) {
  if (!WinOpenClipbrd(a.hab)) return;
  const char *text = reinterpret_cast<const char *>(WinQueryClipbrdData(a.hab, CF_TEXT));
  if (text) {
    std::string out;
    for (const char *p = text; *p; ++p)
      if (*p != '\r') out.push_back(*p);
    if (a.conn) a.conn->SendClientCutText(out.data(), out.size());
  }
  WinCloseClipbrd(a.hab);
}

}  // namespace glimra
