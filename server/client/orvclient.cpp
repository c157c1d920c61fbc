#include "orvclient.h"

#define INCL_WIN
#include <os2.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "orvbuffer.h"
#include "orvclientinput.h"
#include "orvdesktop.h"
#include "orvlog.h"
#include "orvpasswd.h"
#include "orvsecurity.h"
#include "orvsocket.h"
#include "orvtext.h"
#include "orvtls.h"
#include "pixelformat.h"
#include "rfbwire.h"

namespace {

const ULONG kHandshakeTimeoutMillis = 30000;
const char kServerVersion[] = "RFB 003.003\n";
const char kServerVersion38[] = "RFB 003.008\n";
const int kVersionLength = 12;

const char kRejected[] = "Your connection has been rejected.";
const char kNoPassword[] =
    "This server does not have a valid password enabled.  Until a password is set, incoming connections "
    "cannot be accepted.";
const char kNoLoopback[] = "Local loop-back connections are disabled.";
const char kAuthFailed[] = "Authentication failed.";
const char kEncryptionRequired[] =
    "This server requires an encrypted connection (RFB 3.7 or later with TLS); this client offers none.";
const char kNoSecurityType[] = "This server has no security type that it can offer.";

}  // namespace

using namespace rfbwire;

// ---------------------------------------------------------------------------------------------------------
// The client's tracker.

orvClient::ClientUpdateTracker::ClientUpdateTracker(orvClient &c) : rfb::SimpleUpdateTracker(false), client(c) {}

void orvClient::ClientUpdateTracker::MarkChanged(const rfb::Region &region) {
  rfb::SimpleUpdateTracker::MarkChanged(region);
  client.backStale = client.backStale.Union(region);
  client.TriggerUpdate();
}

void orvClient::ClientUpdateTracker::MarkCopied(const rfb::Region &dest, const rfb::Point &delta) {
  rfb::SimpleUpdateTracker::MarkCopied(dest, delta);
  client.backStale = client.backStale.Union(dest);
  client.TriggerUpdate();
}

// ---------------------------------------------------------------------------------------------------------
// The client object.

orvClient::orvClient()
    : keyboardEnabled(FALSE),
      pointerEnabled(FALSE),
      id(0),
      desktop(nullptr),
      server(nullptr),
      sock(nullptr),
      name(nullptr),
      thread(nullptr),
      protocolDisableCount(1),
      pointerMoved(TRUE),
      richCursor(FALSE),
      pointerPositions(FALSE),
      desktopSize(FALSE),
      sizeChanged(FALSE),
      cursorSent(0),
      inputPosition(0),
      lastButtons(0),
      lastX(0),
      lastY(0),
      tracker(*this),
      updateThread(nullptr),
      updateStopped(FALSE),
      backGeneration(0),
      paletteChanged(FALSE),
      localFormatChanged(FALSE),
      remoteEvent(FALSE),
      clipText(nullptr),
      killed(FALSE) {
  orvlog.Print(9, "orvclient : orvClient() executing...\n");
}

orvClient::~orvClient() {
  orvlog.Print(9, "orvclient : ~orvClient() executing...\n");
  delete[] name;
  name = nullptr;
  if (sock) {
    orvlog.Print(9, "orvclient : deleting socket\n");
    delete sock;
    sock = nullptr;
  }
  delete[] clipText;
  clipText = nullptr;
}

BOOL orvClient::Init(orvClientHost *srv, OrvStream *socket, BOOL authenticated, BOOL shared, orvClientId ident) {
  server = srv;
  // A stack, so that TLS can be laid over the connection after the security handshake.
  OrvStreamStack *stack = socket ? new OrvStreamStack(socket) : nullptr;
  sock = stack;
  name = orvCopyText(socket ? socket->GetPeerName() : "<unavailable>");
  id = ident;
  orvClientThread *made = new orvClientThread;
  thread = made;
  if (!made->Init(this, srv, stack, authenticated, shared)) {
    thread = nullptr;
    return FALSE;
  }
  return TRUE;
}

void orvClient::Kill() {
  orvlog.Print(0, "orvclient : client Kill() called\n");
  killed = TRUE;
  // Shut the socket down rather than close it: the protocol thread may be blocked in a read on it, and a
  // closed descriptor number could be reused under that read. The descriptor goes with the client.
  if (sock) sock->Shutdown();
}

void orvClient::UseDesktop(orvDesktop *d) {
  desktop = d;
  orvBuffer *buffer = d ? d->GetFrameBuffer() : nullptr;
  encodeMgr.AttachBuffer(buffer);
  if (buffer) fullScreen = buffer->ScreenRect();
  backStale = rfb::Region(fullScreen);
}

void orvClient::PointerChanged() {
  pointerMoved = TRUE;
  orvBuffer *buffer = encodeMgr.GetBuffer();
  if (richCursor) {
    if (PointerRectsDue()) TriggerUpdate();
    return;
  }
  // The shared picture has no pointer: where this client's picture shows it, and where it is now, change.
  const rfb::Rect now = buffer ? buffer->PointerRect().intersect(fullScreen) : rfb::Rect();
  rfb::Region changed(now);
  if (!pointerRect.is_empty()) changed = changed.Union(rfb::Region(pointerRect));
  if (!changed.IsEmpty()) tracker.MarkChanged(changed);
}

bool orvClient::PointerRectsDue() {
  orvBuffer *buffer = encodeMgr.GetBuffer();
  const orvPointerState *p = buffer ? buffer->Pointer() : nullptr;
  if (!richCursor || !p) return false;
  if (cursorSent != p->serial) return true;
  const uint32_t own = inputPosition.load();
  const rfb::Point input(static_cast<int>(own >> 16), static_cast<int>(own & 0xFFFF));
  return pointerPositions && p->position != positionSent && p->position != input;
}

unsigned orvClient::TakePointerRects(std::vector<uint8_t> &out) {
  orvBuffer *buffer = encodeMgr.GetBuffer();
  const orvPointerState *p = buffer ? buffer->Pointer() : nullptr;
  if (!richCursor || !p || !encodeMgr.GetEncoder()) return 0;
  unsigned count = 0;
  if (cursorSent != p->serial && orvAppendRichCursor(*p, *encodeMgr.GetEncoder(), out)) {
    cursorSent = p->serial;
    count++;
  }
  if (PointerRectsDue()) {
    // Moved other than by this client's own input (the workstation's user, another client).
    orvAppendPseudoRect(out, p->position.x, p->position.y, 0, 0, encPointerPos);
    count++;
  }
  positionSent = p->position;
  return count;
}

void orvClient::ClipTextChanged(const char *text) {
  delete[] clipText;
  clipText = text ? orvCopyText(text) : nullptr;
  TriggerUpdate();
}

void orvClient::PaletteChanged() {
  // The caller holds the update lock. The colour map goes out at once, without waiting for a request:
  // the colours of what the client shows have changed.
  paletteChanged = TRUE;
  // A true-colour client of a colour-map screen has the old colours in its pixels: send them all again.
  orvBuffer *buffer = encodeMgr.GetBuffer();
  if (buffer && !buffer->LocalFormat().trueColour && encodeMgr.ClientFormat().trueColour)
    tracker.MarkChanged(rfb::Region(fullScreen));
  TriggerUpdate();
}

void orvClient::LocalFormatChanged() {
  // The caller (the desktop thread, through the server) holds the update lock. The encoder belongs to
  // the update thread, which takes the new format at the start of its next pass, under this lock and
  // before it copies any pixels of the new format; the desktop thread never waits for it (it holds the
  // clients lock here, which the update thread's lock may not wait behind).
  orvlog.Print(0, "orvclient : updating local pixel format\n");
  localFormatChanged = TRUE;
  fullScreen = encodeMgr.GetBuffer() ? encodeMgr.GetBuffer()->ScreenRect() : fullScreen;
  TriggerUpdate();
}

void orvClient::ScreenSizeChanged() {
  if (!desktopSize) {
    orvlog.Print(1, "orvclient : screen size changed - client cannot follow, disconnecting\n");
    Kill();
    return;
  }
  LocalFormatChanged();
  pointerRect = rfb::Rect();
  cursorSent = 0;
  sizeChanged = TRUE;
  tracker.MarkChanged(rfb::Region(fullScreen));
}

BOOL orvClient::WantsUpdate() {
  if (requested.IsEmpty()) return FALSE;
  if (!tracker.ChangedRegion().Intersect(requested).IsEmpty()) return FALSE;
  if (!tracker.CopiedRegion().Intersect(requested).IsEmpty()) return FALSE;
  return TRUE;
}

BOOL orvClient::HadRemoteInput() { return remoteEvent.exchange(FALSE); }

omni_mutex &orvClient::UpdateLock() { return desktop->UpdateLock(); }

void orvClient::SetKeyboardEnabled(BOOL enabled) { keyboardEnabled = enabled; }
BOOL orvClient::KeyboardEnabled() { return keyboardEnabled; }
void orvClient::SetPointerEnabled(BOOL enabled) { pointerEnabled = enabled; }
BOOL orvClient::PointerEnabled() { return pointerEnabled; }
const char *orvClient::Name() { return name; }
orvClientId orvClient::Id() { return id; }

void orvClient::DisableProtocol() {
  omni_mutex_lock l(UpdateLock());
  protocolDisableCount++;
  if (protocolDisableCount == 1 && updateThread) updateThread->EnableUpdates(FALSE);
}

void orvClient::EnableProtocol() {
  omni_mutex_lock l(UpdateLock());
  if (protocolDisableCount == 0) {
    orvlog.Print(0, "orvclient : protocol enabled too many times!\n");
    if (sock) sock->Shutdown();
    return;
  }
  protocolDisableCount--;
  if (protocolDisableCount == 0 && updateThread) updateThread->EnableUpdates(TRUE);
}

void orvClient::TriggerUpdate() {
  // Once the connection is ending no update thread may be made again: the fan-out still reaches this
  // client until the server takes it off its lists, and a thread started then would outlive the client.
  if (updateStopped) return;
  if (updateThread == nullptr) {
    orvClientUpdateThread *made = new orvClientUpdateThread;
    if (!made->Init(this)) {
      // Never started: nothing to join. The object is small and this happens only when condition
      // variables cannot be made.
      Kill();
      return;
    }
    updateThread = made;
  }
  if (protocolDisableCount == 0) updateThread->Signal();
}

void orvClient::StopUpdateThread() {
  orvClientUpdateThread *t;
  {
    omni_mutex_lock l(UpdateLock());
    updateStopped = TRUE;
    t = updateThread;
    if (t) t->Kill();
  }
  if (t) {
    t->join(nullptr);
    omni_mutex_lock l(UpdateLock());
    updateThread = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------------------
// The update thread.

orvClientUpdateThread::orvClientUpdateThread()
    : client(nullptr), signal(nullptr), syncSignal(nullptr), active(FALSE), enabled(FALSE), syncCount(0) {}

orvClientUpdateThread::~orvClientUpdateThread() {
  delete signal;
  delete syncSignal;
  orvlog.Print(9, "orvclient : update thread gone\n");
}

BOOL orvClientUpdateThread::Init(orvClient *c) {
  orvlog.Print(9, "orvclient : init update thread\n");
  client = c;
  omni_mutex &lock = c->UpdateLock();
  signal = new omni_condition(&lock);
  syncSignal = new omni_condition(&lock);
  active = TRUE;
  enabled = c->protocolDisableCount == 0;
  try {
    start_undetached();
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

void orvClientUpdateThread::Kill() {
  // Caller holds the update lock.
  orvlog.Print(9, "orvclient : kill update thread\n");
  active = FALSE;
  signal->signal();
}

void orvClientUpdateThread::Signal() { signal->signal(); }

void orvClientUpdateThread::EnableUpdates(BOOL enable) {
  orvlog.Print(9, enable ? "orvclient : enable update thread\n" : "orvclient : disable update thread\n");
  enabled = enable;
  const unsigned long seen = syncCount;
  signal->signal();
  // The thread acknowledges each time it enters its wait; a spurious wake-up must not count.
  while (active && syncCount == seen) syncSignal->wait();
  orvlog.Print(9, "orvclient : enable/disable synced\n");
}

void *orvClientUpdateThread::run_undetached(void *) {
  rfb::SimpleUpdateTracker update(true);
  rfb::Region clip;
  unsigned long sent = 0;
  orvClient &c = *client;
  omni_mutex &lock = c.UpdateLock();
  orvlog.Print(9, "orvclient : starting update thread\n");

  for (;;) {
    lock.lock();
    c.requested = c.requested.Union(clip);

    for (;;) {
      if (!active) break;
      bool pending = c.clipText != nullptr || c.paletteChanged || c.localFormatChanged ||
                     (!c.requested.IsEmpty() && (c.sizeChanged || c.PointerRectsDue())) ||
                     !c.tracker.ChangedRegion().Intersect(c.requested).IsEmpty() ||
                     !c.tracker.CopiedRegion().Intersect(c.requested).IsEmpty();
      if (enabled && pending) break;
      syncCount++;
      syncSignal->broadcast();
      signal->wait();
    }
    if (!active) {
      syncCount++;
      syncSignal->broadcast();
      lock.unlock();
      break;
    }

    if (c.localFormatChanged) {
      c.localFormatChanged = FALSE;
      if (c.encodeMgr.GetEncoder()) c.encodeMgr.RefreshLocalFormat();
      c.backStale = rfb::Region(c.fullScreen);
    }
    const bool paletteChanged = c.paletteChanged != 0;
    c.paletteChanged = FALSE;
    clip = c.requested;
    c.requested.Clear();
    char *text = c.clipText;
    c.clipText = nullptr;

    std::vector<uint8_t> pseudo;
    unsigned pseudoCount = 0;
    if (c.sizeChanged && !clip.IsEmpty()) {
      // The new size first; the request that it answers covers the whole new framebuffer.
      c.sizeChanged = FALSE;
      orvAppendPseudoRect(pseudo, 0, 0, c.fullScreen.width(), c.fullScreen.height(), encDesktopSize);
      pseudoCount++;
      clip = rfb::Region(c.fullScreen);
      c.tracker.MarkChangedOnly(clip);
    }

    c.tracker.TakeUpdate(update, clip);

    orvBuffer *buffer = c.encodeMgr.GetBuffer();
    const orvPointerState *pointer = buffer ? buffer->Pointer() : nullptr;
    if (c.richCursor) {
      // Only in answer to a request.
      if (!clip.IsEmpty()) pseudoCount += c.TakePointerRects(pseudo);
      c.pointerMoved = FALSE;
    } else if (c.pointerMoved || !update.CopiedRegion().IsEmpty()) {
      // The pointer is drawn into this client's picture: where it was and where it is are sent again,
      // and so is whatever a copy carried the drawn pointer to. Only inside the requested area: woken for
      // clipboard text or a colour map alone, the thread sends no pixels that were never asked for.
      rfb::Region redraw(c.pointerRect.intersect(c.fullScreen));
      const rfb::Rect now = buffer ? buffer->PointerRect().intersect(c.fullScreen) : rfb::Rect();
      redraw = redraw.Union(rfb::Region(now));
      if (!update.CopiedRegion().IsEmpty())
        redraw = redraw.Union(
            rfb::Region(c.pointerRect.translate(update.CopyOffset())).Intersect(update.CopiedRegion()));
      c.pointerRect = now.is_empty() ? rfb::Rect() : now;
      // What the client has not asked for waits in its tracker for a request.
      const rfb::Region later = redraw.Subtract(clip);
      if (!later.IsEmpty()) c.tracker.MarkChangedOnly(later);
      redraw = redraw.Intersect(clip);
      if (!redraw.IsEmpty()) update.MarkChanged(redraw);
      c.pointerMoved = FALSE;
    }

    // Only what may differ is copied: a full update of a still screen sends the client back buffer as it is.
    if (c.encodeMgr.BackBufferGeneration() != c.backGeneration) {
      c.backGeneration = c.encodeMgr.BackBufferGeneration();
      c.backStale = rfb::Region(c.fullScreen);
    }
    const rfb::Region refresh = update.ChangedRegion().Intersect(c.backStale);
    c.encodeMgr.RefreshClientBackBuffer(refresh);
    c.backStale = c.backStale.Subtract(refresh);
    if (!c.richCursor && pointer && !c.pointerRect.is_empty() && c.encodeMgr.ClientBackBuffer()) {
      const rfb::Region drawn = update.ChangedRegion().Intersect(rfb::Region(c.pointerRect));
      std::vector<rfb::Rect> rects;
      drawn.ListRects(rects);
      const ServerInitRecord &screen = c.encodeMgr.ScreenInfo();
      for (const rfb::Rect &r : rects)
        orvDrawPointer(*pointer, screen.format, c.encodeMgr.ClientBackBuffer(),
                       screen.framebufferWidth * (screen.format.bitsPerPixel / 8), r);
      c.backStale = c.backStale.Union(drawn);
    }
    lock.unlock();

    if (text) {
      const uint32_t length = static_cast<uint32_t>(strlen(text));
      uint8_t header[8] = {msgServerCutText, 0, 0, 0};
      Put32(header + 4, length);
      if (!c.sock->SendAll(reinterpret_cast<const char *>(header), sizeof(header))) {
        orvlog.Print(0, "orvclient : failed to send RFB message to client\n");
        c.Kill();
      } else if (!c.sock->SendAll(text, static_cast<int>(length))) {
        c.sock->Shutdown();
      }
      delete[] text;
    }

    if (paletteChanged) {
      const bool ok = SendColourMap(c.encodeMgr, [&c](const uint8_t *data, unsigned length) {
        return c.sock->SendAll(reinterpret_cast<const char *>(data), static_cast<int>(length)) != 0;
      });
      if (!ok) c.sock->Shutdown();  // part of a message went out: the stream cannot go on
    }
    if (SendUpdate(update, pseudoCount, pseudo)) {
      sent++;
      clip.Clear();
    }
  }

  orvlog.Print(9, "orvclient : stopping update thread\n");
  orvlog.Print(0, "client sent %lu updates\n", sent);
  return nullptr;
}

bool orvClientUpdateThread::SendUpdate(rfb::SimpleUpdateTracker &update, unsigned pseudoCount,
                                       const std::vector<uint8_t> &pseudo) {
  orvClient &c = *client;
  if (update.IsEmpty() && pseudoCount == 0) {
    orvlog.Print(9, "orvclient : no data to send\n");
    return false;
  }
  rfb::UpdateRects rects;
  update.PeekUpdate(rects);
  update.Clear();

  // Rectangles per entry: copies one each, changed rectangles as the encoder writes them.
  std::vector<unsigned> counts;
  counts.reserve(rects.changed.size());
  unsigned long total = rects.copied.size() + pseudoCount;
  for (const rfb::Rect &r : rects.changed) {
    counts.push_back(c.encodeMgr.RectCount(r));
    total += counts.back();
  }
  if (total == 0) {
    orvlog.Print(9, "orvclient : no rectangles to send\n");
    return false;
  }

  // The update goes out in gather writes: message and rectangle headers, copies and raw rows of the client
  // back buffer are collected as pieces and written together, once at the end or in front of each
  // rectangle an encoder wrote into the client buffer (which the next rectangle overwrites).
  const size_t entries = rects.copied.size() + rects.changed.size();
  const bool direct = c.encodeMgr.SendsBackBufferRows();
  std::vector<OrvPiece> pieces;
  // Headers are written here; its room is reserved up front, so the pieces can point into it.
  std::vector<uint8_t> headers;
  headers.reserve(4 * (entries + 1) + 16 * entries);
  auto add = [&pieces](const void *data, size_t length) {
    pieces.push_back({static_cast<const char *>(data), length});
  };
  auto addHeader = [&](const uint8_t *data, size_t length) {
    const size_t at = headers.size();
    headers.insert(headers.end(), data, data + length);
    add(headers.data() + at, length);
  };
  bool headerSent = false;
  auto flush = [&]() -> bool {
    const bool ok = pieces.empty() || c.sock->SendGather(pieces.data(), static_cast<int>(pieces.size()));
    if (ok) headerSent = true;
    pieces.clear();
    headers.clear();
    return ok;
  };
  // Nothing announced has gone out when the first write fails: the client is dropped. Once a header is out,
  // the client expects every rectangle it announced: any failure from there on leaves it a broken stream,
  // so the socket is closed and the protocol thread ends the connection.
  auto failed = [&c, &headerSent] {
    if (!headerSent) {
      orvlog.Print(0, "orvclient : failed to send RFB message to client\n");
      c.Kill();
    } else {
      c.sock->Shutdown();
    }
    return false;
  };
  const ServerInitRecord &screen = c.encodeMgr.ScreenInfo();
  const size_t bpp = screen.format.bitsPerPixel / 8;
  const size_t stride = (size_t)screen.framebufferWidth * bpp;

  // The count field has 16 bits: an update with more rectangles goes out as several FramebufferUpdate
  // messages, each with the count of its own rectangles.
  size_t next = 0;
  // The pseudo-rectangles lead the first message.
  bool first = true;
  while (first || next < entries) {
    unsigned long count = first ? pseudoCount : 0;
    size_t end = next;
    while (end < entries) {
      const unsigned n = end < rects.copied.size() ? 1 : counts[end - rects.copied.size()];
      if (count + n > 0xFFFF && count > 0) break;
      count += n;
      end++;
    }
    if (count > 0xFFFF) return false;  // one rectangle that alone would need more: cannot be sent

    uint8_t header[4] = {msgFramebufferUpdate, 0};
    Put16(header + 2, static_cast<unsigned>(count));
    addHeader(header, sizeof(header));
    if (first && !pseudo.empty()) add(pseudo.data(), pseudo.size());
    first = false;
    for (size_t i = next; i < end; i++) {
      if (i < rects.copied.size()) {
        const rfb::Rect &r = rects.copied[i];
        uint8_t rect[16];
        orvWriteCopyRect(rect, r, r.left - rects.copyOffset.x, r.top - rects.copyOffset.y);
        addHeader(rect, sizeof(rect));
        continue;
      }
      const rfb::Rect &r = rects.changed[i - rects.copied.size()];
      const uint8_t *back = c.encodeMgr.ClientBackBuffer();
      if (back == nullptr) {
        orvlog.Print(0, "no client back-buffer available in EncodeRect\n");
        return failed();
      }
      uint8_t rect[orvRectHeaderSize];
      if (direct && c.encodeMgr.RawRectHeader(r, rect)) {
        addHeader(rect, sizeof(rect));
        const size_t row = (size_t)r.width() * bpp;
        const uint8_t *at = back + (size_t)r.top * stride + (size_t)r.left * bpp;
        if (row == stride) {
          add(at, row * (size_t)r.height());  // whole rows lie one after the other
        } else {
          for (int y = r.top; y < r.bottom; y++, at += stride) add(at, row);
        }
        continue;
      }
      const unsigned n = c.encodeMgr.EncodeRect(r);
      if (n == 0) {
        c.sock->Shutdown();
        return false;
      }
      add(c.encodeMgr.ClientBuffer(), n);
      if (!flush()) return failed();
    }
    next = end;
  }
  if (!flush()) return failed();
  return true;
}

// ---------------------------------------------------------------------------------------------------------
// The protocol thread.

orvClientThread::orvClientThread()
    : sock(nullptr),
      server(nullptr),
      client(nullptr),
      authenticated(FALSE),
      shared(FALSE),
      protocolMinor(3),
      tls(false),
      stack(nullptr) {}

orvClientThread::~orvClientThread() {
  delete client;
  if (counted) server->ClientThreadEnded();
}

BOOL orvClientThread::Init(orvClient *c, orvClientHost *srv, OrvStream *socket, BOOL auth, BOOL shr) {
  client = c;
  server = srv;
  sock = socket;
  stack = dynamic_cast<OrvStreamStack *>(socket);
  authenticated = auth;
  shared = shr;
  // Counted before the start: the thread may end (and this object go) before start() returns.
  counted = true;
  server->ClientThreadStarting();
  try {
    start();
  } catch (...) {
    counted = false;
    server->ClientThreadEnded();
    client = nullptr;
    return FALSE;
  }
  return TRUE;
}

void orvClientThread::run(void *) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);

  orvlog.Print(1, "orvclient : client connected : %s (%hd)\n", client->Name(), client->Id());
  if (!sock->SetTimeout(kHandshakeTimeoutMillis)) orvlog.Print(0, "orvclient : failed to set socket timeout\n");
  server->BlacklistAdd(client->Name());

  bool ok = NegotiateVersion();
  if (ok) {
    orvlog.Print(9, "orvclient : negotiated version\n");
    ok = RunAuthentication();
  }
  if (ok) {
    server->BlacklistRemove(client->Name());
    const int idle = server->IdleTimeout();
    sock->SetTimeout(idle > 0 ? static_cast<ULONG>(idle) * 1000 : 0);
    orvlog.Print(9, "orvclient : authenticated connection\n");

    orvBuffer *buffer = client->encodeMgr.GetBuffer();
    ok = buffer != nullptr;
  }
  if (ok) {
    orvBuffer *buffer = client->encodeMgr.GetBuffer();
    client->fullScreen = buffer->ScreenRect();

    char desktopName[128];
    if (GetHostName(desktopName, sizeof(desktopName))) {
      desktopName[sizeof(desktopName) - 1] = '\0';
      for (char *p = desktopName; *p; p++)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    } else {
      strcpy(desktopName, "TALIN");
    }

    uint8_t init[24];
    const rfb::Rect &fs = client->fullScreen;
    Put16(init, static_cast<unsigned>(fs.right));
    Put16(init + 2, static_cast<unsigned>(fs.bottom));
    PixelFormatToWire(buffer->LocalFormat(), init + 4);
    const uint32_t nameLength = static_cast<uint32_t>(strlen(desktopName));
    Put32(init + 20, nameLength);
    ok = sock->SendAll(reinterpret_cast<const char *>(init), sizeof(init)) &&
         sock->SendAll(desktopName, static_cast<int>(nameLength));
  }
  if (ok) {
    orvlog.Print(9, "orvclient : sent pixel format to client\n");
    client->EnableProtocol();
    {
      omni_mutex_lock l(client->UpdateLock());
      client->tracker.MarkChanged(rfb::Region(client->fullScreen));
    }
    set_priority(PRIORITY_HIGH);

    MessageLoop();
    ReleaseHeldButtons();

    orvlog.Print(1, "orvclient : client disconnected : %s (%hd)\n", client->Name(), client->Id());
    // The connection is over: a send still blocked on a peer that stopped reading must end now, or the
    // update thread could never be stopped.
    sock->Shutdown();
    client->DisableProtocol();
  }
  // Once authenticated (it has the framebuffer then) the client is in the server's fan-out, which may
  // have started its update thread even if the handshake failed after that point: stop it in any case.
  if (client->encodeMgr.GetBuffer()) {
    sock->Shutdown();
    client->StopUpdateThread();
    // Two frames' worth of buffers: gone before the server hears of the end, so that the memory is
    // free when the last client's departure gives it back to the system.
    omni_mutex_lock l(client->UpdateLock());
    client->encodeMgr.ReleaseBuffers();
  }

  server->RemoveClient(client->Id());
  if (hmq) WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

BOOL orvClientThread::NegotiateVersion() {
  const bool offerNew = server->RfbVersion() == 8;
  if (!sock->SendAll(offerNew ? kServerVersion38 : kServerVersion, kVersionLength)) return FALSE;
  char version[kVersionLength + 1];
  if (!sock->ReadAll(version, kVersionLength)) return FALSE;
  version[kVersionLength] = '\0';
  int major = 0, minor = 0;
  if (sscanf(version, "RFB %03d.%03d\n", &major, &minor) != 2) return FALSE;
  if (major != 3) return FALSE;
  // Below 3.7 (3.5 included) is the 3.3 handshake; only a server that announced 3.8 speaks the others.
  protocolMinor = !offerNew || minor < 7 ? 3 : minor == 7 ? 7 : 8;
  return TRUE;
}

void orvClientThread::SendFailure(const char *reason) {
  uint8_t header[8];
  const uint32_t length = static_cast<uint32_t>(strlen(reason));
  // 3.3: security type 0 as a u32; 3.7 and 3.8: an empty type list (u8 count 0). Then the reason.
  const int headerLength = protocolMinor >= 7 ? 5 : 8;
  if (protocolMinor >= 7) {
    header[0] = 0;
    Put32(header + 1, length);
  } else {
    Put32(header, securityFailed);
    Put32(header + 4, length);
  }
  if (sock->SendAll(reinterpret_cast<const char *>(header), headerLength))
    sock->SendAll(reason, static_cast<int>(length));
}

BOOL orvClientThread::SendSecurityResult(bool ok, const char *reason) {
  uint8_t word[8];
  Put32(word, ok ? authOK : authFailed);
  if (ok || (protocolMinor < 8 && !tls)) return sock->SendAll(reinterpret_cast<const char *>(word), 4);
  const uint32_t length = static_cast<uint32_t>(strlen(reason));
  Put32(word + 4, length);
  return sock->SendAll(reinterpret_cast<const char *>(word), 8) && sock->SendAll(reason, static_cast<int>(length));
}

BOOL orvClientThread::RunAuthentication() {
  uint8_t stored[orvdes::StoredPasswordSize];
  server->GetPassword(stored);
  orvPasswd::ToText clear(stored);
  memset(stored, 0, sizeof(stored));
  if (clear.Text() == nullptr) return FALSE;

  int decision = authenticated ? orvClientHost::HostAccept : server->CheckHost(client->Name());
  if (decision == orvClientHost::HostQuery) {
    orvAcceptQuery *query = server->AcceptQuery();
    const BOOL accepted = query && query->Ask(client->Name(), server->QueryTimeout());
    decision = accepted ? orvClientHost::HostAccept : orvClientHost::HostReject;
  }
  if (decision != orvClientHost::HostAccept) {
    SendFailure(kRejected);
    return FALSE;
  }

  if (clear.IsEmpty() && server->AuthRequired()) {
    orvlog.Print(0, "orvclient : no password specified for server - client rejected\n");
    SendFailure(kNoPassword);
    return FALSE;
  }

  if (!server->LoopbackAllowed()) {
    // Both in the same form (an IPv4 loopback in dotted form also when it came v4-mapped), so that a
    // connection over 127.0.0.1 or ::1 from this machine to itself compares equal.
    std::string local = sock->GetSockName();
    std::string peer = sock->GetPeerName();
    if (local != "<unavailable>" && peer != "<unavailable>" && local == peer) {
      orvlog.Print(0, "orvclient : loopback connection attempted - client rejected\n");
      SendFailure(kNoLoopback);
      return FALSE;
    }
  }

  // The DES challenge runs when a password is to be checked, whatever the transport.
  const bool password = !(authenticated || clear.IsEmpty());
  uint8_t type = password ? securityChallenge : securityNone;
  uint8_t word[4];
  if (protocolMinor < 7) {
    if (server->RequireEncryption()) {
      orvlog.Print(0, "orvclient : RFB 3.3 client refused: encryption is required\n");
      SendFailure(kEncryptionRequired);
      return FALSE;
    }
    Put32(word, type);
    if (!sock->SendAll(reinterpret_cast<const char *>(word), 4)) return FALSE;
  } else {
    std::vector<uint32_t> entries;
    std::string error;
    orvsecurity::Parse(server->SecurityTypes(), entries, error);  // the server keeps valid lists only
    const BOOL requireEncryption = server->RequireEncryption();
    std::shared_ptr<const orvtls::ServerContext> context = stack ? server->TlsContext() : nullptr;
    orvsecurity::Conditions conditions;
    conditions.password = password;
    conditions.tls = context != nullptr;
    conditions.certificate = context && context->HasCertificate();
    conditions.requireEncryption = requireEncryption != FALSE;
    const orvsecurity::Offer offer = orvsecurity::Make(entries, conditions);
    if (offer.types.empty()) {
      orvlog.Print(0, "orvclient : no security type to offer - client rejected\n");
      SendFailure(requireEncryption ? kEncryptionRequired : kNoSecurityType);
      return FALSE;
    }
    std::vector<uint8_t> list;
    list.push_back(static_cast<uint8_t>(offer.types.size()));
    list.insert(list.end(), offer.types.begin(), offer.types.end());
    if (!sock->SendAll(reinterpret_cast<const char *>(list.data()), static_cast<int>(list.size()))) return FALSE;
    uint8_t chosen;
    if (!sock->ReadAll(reinterpret_cast<char *>(&chosen), 1)) return FALSE;
    if (std::find(offer.types.begin(), offer.types.end(), chosen) == offer.types.end()) {
      orvlog.Print(0, "orvclient : client chose security type %d, which was not offered\n", int(chosen));
      return FALSE;
    }
    if (chosen == securityTls) {
      uint32_t subtype = 0;
      if (!NegotiateTls(offer.subtypes, *context, subtype)) return FALSE;
      type = orvsecurity::HasChallenge(subtype) ? securityChallenge : securityNone;
    } else {
      type = chosen;
    }
  }
  if (type == securityNone) {
    // 3.8 and TLS confirm even the type without authentication.
    if ((protocolMinor >= 8 || tls) && !SendSecurityResult(true, nullptr)) return FALSE;
  } else {
    uint8_t challenge[orvdes::ChallengeSize];
    uint8_t response[orvdes::ChallengeSize];
    if (!orvPasswd::MakeChallenge(challenge)) return FALSE;
    if (!sock->SendAll(reinterpret_cast<const char *>(challenge), sizeof(challenge))) return FALSE;
    if (!sock->ReadAll(reinterpret_cast<char *>(response), sizeof(response))) return FALSE;
    const bool match = orvPasswd::CheckResponse(challenge, response, clear.Text());
    memset(challenge, 0, sizeof(challenge));
    if (!match) {
      orvlog.Print(0, "orvclient : authentication failed\n");
      SendSecurityResult(false, kAuthFailed);
      return FALSE;
    }
    if (!SendSecurityResult(true, nullptr)) return FALSE;
  }

  char sharedFlag;
  if (!sock->ReadAll(&sharedFlag, 1)) return FALSE;

  if (sharedFlag == 0 && !shared) {
    const unsigned priority = static_cast<unsigned>(server->ConnectPriority());
    if (priority == 0) {
      orvlog.Print(9, "orvclient : non-shared connection - disconnecting old clients\n");
      server->KillAuthClients();
    } else if (priority >= 2) {
      if (server->CountAuthClients() > 0) {
        orvlog.Print(1, "orvclient : connections already exist - client rejected\n");
        return FALSE;
      }
    }
  }

  return server->Authenticated(client->Id());
}

BOOL orvClientThread::NegotiateTls(const std::vector<uint32_t> &subtypes, const orvtls::ServerContext &context,
                                   uint32_t &subtype) {
  const uint8_t version[2] = {0, 2};
  if (!sock->SendAll(reinterpret_cast<const char *>(version), sizeof(version))) return FALSE;
  uint8_t answer[2];
  if (!sock->ReadAll(reinterpret_cast<char *>(answer), sizeof(answer))) return FALSE;
  if (answer[0] != 0 || answer[1] != 2) {
    orvlog.Print(0, "orvclient : client asked for TLS type version %d.%d - client rejected\n", int(answer[0]),
                 int(answer[1]));
    const uint8_t refused = 1;
    sock->SendAll(reinterpret_cast<const char *>(&refused), 1);
    return FALSE;
  }
  // Accepted, then the subtypes.
  std::vector<uint8_t> list(2 + 4 * subtypes.size());
  list[0] = 0;
  list[1] = static_cast<uint8_t>(subtypes.size());
  for (size_t i = 0; i < subtypes.size(); ++i) Put32(&list[2 + 4 * i], subtypes[i]);
  if (!sock->SendAll(reinterpret_cast<const char *>(list.data()), static_cast<int>(list.size()))) return FALSE;
  uint8_t pick[4];
  if (!sock->ReadAll(reinterpret_cast<char *>(pick), sizeof(pick))) return FALSE;
  subtype = Get32(pick);
  const bool offered = std::find(subtypes.begin(), subtypes.end(), subtype) != subtypes.end();
  const uint8_t verdict = offered ? 1 : 0;
  if (!sock->SendAll(reinterpret_cast<const char *>(&verdict), 1)) return FALSE;
  if (!offered) {
    orvlog.Print(0, "orvclient : client chose TLS subtype %u, which was not offered\n", unsigned(subtype));
    return FALSE;
  }
  const orvtls::Mode mode = orvsecurity::IsX509(subtype) ? orvtls::X509 : orvtls::Anonymous;
  std::string error;
  OrvTlsStream *stream =
      OrvTlsStream::Accept(stack->LowerForNextLayer(), context, mode, error, kHandshakeTimeoutMillis);
  if (!stream) {
    orvlog.Print(0, "orvclient : TLS with %s failed: %s\n", client->Name(), error.c_str());
    return FALSE;
  }
  orvlog.Print(1, "orvclient : %s encrypted (subtype %u, %s)\n", client->Name(), unsigned(subtype),
               stream->Description().c_str());
  stack->Push(stream);
  tls = true;
  return TRUE;
}

void orvClientThread::MessageLoop() {
  for (;;) {
    uint8_t type;
    if (!sock->ReadAll(reinterpret_cast<char *>(&type), 1)) return;
    bool ok;
    switch (type) {
      case msgSetPixelFormat:
        ok = DoSetPixelFormat();
        break;
      case msgSetEncodings:
        ok = DoSetEncodings();
        break;
      case msgFramebufferUpdateRequest:
        ok = DoUpdateRequest();
        break;
      case msgKeyEvent:
        ok = DoKeyEvent();
        break;
      case msgPointerEvent:
        ok = DoPointerEvent();
        break;
      case msgClientCutText:
        ok = DoClientCutText();
        break;
      default:
        orvlog.Print(9, "orvclient : msg: Unknown message, so fail!\n");
        ok = false;
        break;
    }
    if (!ok) return;
  }
}

bool orvClientThread::DoSetPixelFormat() {
  orvlog.Print(9, "orvclient : msg: rfbSetPixelFormat\n");
  uint8_t body[19];
  if (!sock->ReadAll(reinterpret_cast<char *>(body), sizeof(body))) return false;
  PixelFormat format;
  PixelFormatFromWire(body + 3, format);
  client->DisableProtocol();
  bool ok = client->encodeMgr.SetClientFormat(format);
  if (!ok) orvlog.Print(0, "orvclient : remote pixel format invalid\n");
  {
    omni_mutex_lock l(client->UpdateLock());
    // A colour-map client needs the colour map before its first update in the new format; a true-colour
    // client needs none.
    client->paletteChanged = ok && !format.trueColour ? TRUE : FALSE;
    client->cursorSent = 0;  // the shape's pixels in the new format
  }
  client->EnableProtocol();
  return ok;
}

bool orvClientThread::DoSetEncodings() {
  orvlog.Print(9, "orvclient : msg: rfbSetEncodings\n");
  uint8_t body[3];
  if (!sock->ReadAll(reinterpret_cast<char *>(body), sizeof(body))) return false;
  const unsigned count = Get16(body + 1);
  // At most 65535 numbers of 4 bytes: read them all before update sending is suspended.
  std::vector<uint8_t> numbers(static_cast<size_t>(count) * 4);
  const bool complete =
      count == 0 || sock->ReadAll(reinterpret_cast<char *>(numbers.data()), static_cast<int>(numbers.size()));

  client->DisableProtocol();
  bool copyRect = false;
  bool selected = false;
  bool richCursor = false, pointerPositions = false, desktopSize = false;
  bool ok = complete;
  if (complete) {
    // Numbers this server has no encoder for are skipped; the log gets one line for all of them, so that
    // a message cannot write more than a few lines however long its list.
    unsigned unknown = 0;
    int32_t firstUnknown = 0;
    // The Tight levels may come anywhere in the list: they are read before an encoder is chosen.
    int quality = -1, compression = -1;
    for (unsigned i = 0; i < count; i++) {
      const int32_t encoding = static_cast<int32_t>(Get32(&numbers[i * 4]));
      if (encoding >= encTightQuality0 && encoding <= encTightQuality9 && quality < 0)
        quality = encoding - encTightQuality0;
      if (encoding >= encTightCompress0 && encoding <= encTightCompress9 && compression < 0)
        compression = encoding - encTightCompress0;
    }
    client->encodeMgr.SetTightOptions(quality, compression);
    for (unsigned i = 0; i < count; i++) {
      const int32_t encoding = static_cast<int32_t>(Get32(&numbers[i * 4]));
      if ((encoding >= encTightQuality0 && encoding <= encTightQuality9) ||
          (encoding >= encTightCompress0 && encoding <= encTightCompress9))
        continue;
      if (encoding == encCopyRect) {
        copyRect = true;
      } else if (encoding == encRichCursor) {
        richCursor = true;
      } else if (encoding == encPointerPos) {
        pointerPositions = true;
      } else if (encoding == encDesktopSize) {
        desktopSize = true;
      } else if (!orvEncodeMgr::Supported(encoding)) {
        if (unknown++ == 0) firstUnknown = encoding;
      } else if (!selected && client->encodeMgr.SelectEncoding(encoding)) {
        selected = true;
      }
    }
    if (unknown == 1)
      orvlog.Print(2, "orvclient : %s asked for unknown encoding %d\n", client->Name(), (int)firstUnknown);
    else if (unknown > 1)
      orvlog.Print(2, "orvclient : %s asked for unknown encoding %d ... and %u more unknown encodings\n",
                   client->Name(), (int)firstUnknown, unknown - 1);
    if (!selected) {
      orvlog.Print(9, "orvclient : defaulting to raw encoder\n");
      if (!client->encodeMgr.SelectEncoding(0)) {
        orvlog.Print(0, "orvclient : failed to select raw encoder!\n");
        ok = false;
      }
    }
  }
  {
    omni_mutex_lock l(client->UpdateLock());
    client->tracker.SetCopyRectEnabled(complete && copyRect);
    if ((client->richCursor != FALSE) != richCursor) {
      // The pointer changes hands: drawn into the picture, or drawn by the client. Where it is, the
      // picture is sent again (with it or without it); a client that draws it gets the shape.
      orvBuffer *buffer = client->encodeMgr.GetBuffer();
      rfb::Region area(client->pointerRect);
      if (buffer) area = area.Union(rfb::Region(buffer->PointerRect().intersect(client->fullScreen)));
      client->pointerRect = rfb::Rect();
      client->pointerMoved = TRUE;
      if (!area.IsEmpty()) client->tracker.MarkChangedOnly(area);
    }
    client->richCursor = richCursor ? TRUE : FALSE;
    client->pointerPositions = pointerPositions ? TRUE : FALSE;
    client->desktopSize = desktopSize ? TRUE : FALSE;
    client->cursorSent = 0;
  }
  client->EnableProtocol();
  return ok;
}

bool orvClientThread::DoUpdateRequest() {
  uint8_t body[9];
  if (!sock->ReadAll(reinterpret_cast<char *>(body), sizeof(body))) return false;
  const bool incremental = body[0] != 0;
  const int x = Get16(body + 1), y = Get16(body + 3), w = Get16(body + 5), h = Get16(body + 7);
  if (w == 0 || h == 0) {
    orvlog.Print(0, "orvclient : FATAL! client update region is empty!\n");
    return false;
  }
  // Only the framebuffer can be sent: the rest of the request is dropped here, before it reaches the
  // requested region and the trackers.
  omni_mutex_lock l(client->UpdateLock());
  const rfb::Rect r = rfb::Rect(x, y, x + w, y + h).intersect(client->fullScreen);
  if (r.is_empty()) return true;
  const rfb::Region region(r);

  client->requested = client->requested.Union(region);
  if (!incremental) {
    client->tracker.MarkChangedOnly(region);
    client->TriggerUpdate();
    if (orvDesktop *desktop = server->Desktop()) desktop->QueueCheckRect(r);
  }
  client->TriggerUpdate();
  return true;
}

bool orvClientThread::DoKeyEvent() {
  uint8_t body[7];
  if (!sock->ReadAll(reinterpret_cast<char *>(body), sizeof(body))) return false;
  if (!client->KeyboardEnabled()) return true;
  orvPlayKey(Get32(body + 3), body[0] != 0);
  client->remoteEvent = TRUE;
  return true;
}

void orvClientThread::ReleaseHeldButtons() {
  const uint8_t buttons = client->lastButtons & 0x07;
  if (buttons != 0) {
    orvlog.Print(5, "orvclient : releasing the buttons the client held (%x)\n", (unsigned)buttons);
    const bool swapped = (buttons & 0x05) != 0 && orvButtonsSwapped();
    orvPlayPointer(orvPointerFlags(client->lastButtons, 0, false, swapped), client->lastX,
                   orvScreenHeight() - client->lastY);
    client->lastButtons = 0;
  }
}

bool orvClientThread::DoPointerEvent() {
  uint8_t body[5];
  if (!sock->ReadAll(reinterpret_cast<char *>(body), sizeof(body))) return false;
  if (!client->PointerEnabled()) return true;
  const uint8_t mask = body[0];
  const uint16_t x = Get16(body + 1), y = Get16(body + 3);
  const bool moved = x != client->lastX || y != client->lastY;
  const uint8_t changed = static_cast<uint8_t>((mask ^ client->lastButtons) & 0x07);
  const bool swapped = (changed & 0x05) != 0 && orvButtonsSwapped();
  const ULONG flags = orvPointerFlags(client->lastButtons, mask, moved, swapped);
  const int h = orvScreenHeight();
  orvPlayPointer(flags, x, h - y);
  orvlog.Print(9, "orvclient : ptr - x: %d, y: %d  flags: %x\n", (int)x, h - (int)y, (unsigned)mask);
  client->lastButtons = mask;
  client->lastX = x;
  client->lastY = y;
  client->inputPosition = static_cast<uint32_t>(x) << 16 | y;
  client->remoteEvent = TRUE;
  if (orvDesktop *desktop = server->Desktop()) desktop->WakeForUpdate();
  return true;
}

bool orvClientThread::DoClientCutText() {
  orvlog.Print(9, "orvclient : msg: rfbClientCutText\n");
  uint8_t body[7];
  if (!sock->ReadAll(reinterpret_cast<char *>(body), sizeof(body))) return false;
  const uint32_t length = Get32(body + 3);
  if (length > kMaxClientCutText) {
    // Too long to take: read it away in pieces so that the next message starts where it should.
    orvlog.Print(8, "orvclient : clipboard text of %u bytes discarded\n", (unsigned)length);
    char scratch[4096];
    uint32_t left = length;
    while (left > 0) {
      const int piece = left > sizeof(scratch) ? static_cast<int>(sizeof(scratch)) : static_cast<int>(left);
      if (!sock->ReadAll(scratch, piece)) return false;
      left -= static_cast<uint32_t>(piece);
    }
    return true;
  }
  std::vector<char> text(static_cast<size_t>(length) + 1);
  if (length > 0 && !sock->ReadAll(text.data(), static_cast<int>(length))) return false;
  text[length] = '\0';
  server->SetLocalClipboard(text.data());
  return true;
}
