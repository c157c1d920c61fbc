// Posting to windows of another workstation (another process of the same user): a handle's top byte names
// the workstation's slot; the message travels as one datagram to that workstation's endpoint and is posted
// there to the window's queue. Parameters cross as plain numbers.
#include "wm.h"

#include <cstring>

namespace pmwin {

namespace {

constexpr uint32_t kMagic = 0x564d5347;  // "VMSG"

struct Wire {
  uint32_t magic;
  uint32_t hwnd;
  uint32_t msg;
  uint32_t pad;
  uint64_t mp1;
  uint64_t mp2;
};

// System messages whose parameters may be addresses would make the receiver follow a pointer chosen by
// another process; only those that carry plain numbers cross, and every application message.
bool MayCross(ULONG msg) {
  switch (msg) {
    case WM_NULL:
    case WM_COMMAND:
    case WM_SYSCOMMAND:
    case WM_HELP:
    case WM_CLOSE:
    case WM_QUIT: return true;
    default: return msg >= WM_USER && msg <= 0xffff;
  }
}

void Receive(const pmkernel::ipc::Datagram &d) {
  if (d.data.size() != sizeof(Wire)) return;  // anything else is not ours: dropped
  Wire w;
  memcpy(&w, d.data.data(), sizeof(w));
  if (w.magic != kMagic || !MayCross(w.msg)) return;
  std::lock_guard<std::mutex> l(g.mu);
  Window *win = Win(w.hwnd);
  if (!win || !win->hmq || win == g.desktop || win == g.object) return;
  PostLocked(win, nullptr, win->h, w.msg, (MPARAM)(uintptr_t)w.mp1, (MPARAM)(uintptr_t)w.mp2, nullptr);
}

}  // namespace

bool IpcStart() {
  if (!pmkernel::ipc::Listen(Receive)) return false;
  std::lock_guard<std::mutex> l(g.mu);
  g.slot = pmkernel::ipc::OwnSlot();
  return g.slot != 0;
}

void IpcStop() { pmkernel::ipc::Stop(); }

bool PostForeign(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  unsigned slot = hwnd >> 24;
  if (!slot || !MayCross(msg)) {
    SetError(PMERR_INVALID_HWND);
    return false;
  }
  Wire w = {kMagic, hwnd, msg, 0, (uint64_t)(uintptr_t)mp1, (uint64_t)(uintptr_t)mp2};
  APIRET rc = pmkernel::ipc::Send(slot, &w, sizeof(w));
  if (rc != 0) {
    SetError(rc == ERROR_ACCESS_DENIED ? PMERR_ACCESS_DENIED : PMERR_INVALID_HWND);
    return false;
  }
  return true;
}

}  // namespace pmwin
