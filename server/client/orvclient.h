// orvClient: one RFB connection. Its protocol thread (orvClientThread) runs the handshake and reads the
// client's messages; its update thread (orvClientUpdateThread) writes everything sent after the handshake.
//
// Ownership. The protocol thread owns the orvClient (it deletes it at the end of the connection, after
// the server has taken it off its lists) and joins the update thread first; no update thread is started
// once it has been stopped. The client's tracker, requested region, pointer rectangle, palette and
// clipboard flags, protocol-disable count and update thread pointer are shared by the protocol thread,
// the update thread and the desktop thread (through the server's fan-out): they are touched only under
// the desktop's update lock. The encode manager (encoder, client buffers) belongs to the update thread
// while updates are enabled and to the protocol thread while they are disabled (DisableProtocol waits
// for the update thread to acknowledge); the client back buffer is refreshed under the update lock.
// The update thread's own tracker and clip region live on its stack. The socket is written by the update
// thread alone and read by the protocol thread alone; any thread may shut it down.
#ifndef ORVCLIENT_H
#define ORVCLIENT_H

#include <os2def.h>
#include <omnithread.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "orvclienthost.h"
#include "orvencodemgr.h"
#include "orvstream.h"
#include "rfbrect.h"
#include "rfbregion.h"
#include "updatetracker.h"

class OrvSocket;
class OrvStreamStack;
class orvClient;
namespace orvtls {
class ServerContext;
}
class orvDesktop;

// The longest ClientCutText accepted into memory. A longer text is read and discarded in pieces, so the
// stream stays in step and nothing is allocated from the untrusted length.
static const uint32_t kMaxClientCutText = 1024 * 1024;

class orvClientUpdateThread : public omni_thread {
public:
  orvClientUpdateThread();
  // Caller holds the update lock. False (thread not started) when a condition variable cannot be made.
  virtual BOOL Init(orvClient *client);
  // Makes the thread end; the caller then joins it.
  virtual void Kill();
  // Caller holds the update lock: switches sending on or off and waits until the thread is idle.
  virtual void EnableUpdates(BOOL enable);
  // Caller holds the update lock.
  void Signal();

protected:
  virtual ~orvClientUpdateThread();  // reclaimed by join
  void *run_undetached(void *arg) override;

private:
  friend class orvClient;
  // Sends the local tracker's update after the pseudo-rectangles (count of them, their bytes); true when
  // one was sent.
  bool SendUpdate(rfb::SimpleUpdateTracker &update, unsigned pseudoCount, const std::vector<uint8_t> &pseudo);

  orvClient *client;
  omni_condition *signal;
  omni_condition *syncSignal;
  BOOL active;
  BOOL enabled;
  unsigned long syncCount;  // counts the thread's entries into its wait (under the update lock)
};

class orvClientThread : public omni_thread {
public:
  orvClientThread();
  virtual BOOL Init(orvClient *client, orvClientHost *server, OrvStream *socket, BOOL authenticated, BOOL shared);
  virtual BOOL NegotiateVersion();
  virtual BOOL RunAuthentication();

protected:
  virtual ~orvClientThread();  // destroys the client
  void run(void *arg) override;
  // The message loop after the handshake; returns when the connection ends.
  virtual void MessageLoop();

private:
  // A rejection before a security type is agreed: security type 0 (3.3) or an empty type list (3.7, 3.8),
  // then the reason text.
  void SendFailure(const char *reason);
  // SecurityResult; in 3.8 and under TLS a failure carries the reason text.
  BOOL SendSecurityResult(bool ok, const char *reason);
  // The TLS type after the client chose it: version, subtype list and pick, then the TLS handshake, after
  // which the connection's stream is TLS. The chosen subtype in subtype.
  BOOL NegotiateTls(const std::vector<uint32_t> &subtypes, const orvtls::ServerContext &context, uint32_t &subtype);
  bool DoSetPixelFormat();
  bool DoSetEncodings();
  bool DoUpdateRequest();
  bool DoKeyEvent();
  bool DoPointerEvent();
  bool DoClientCutText();
  // At the end of the connection: the buttons this client holds down go up where its pointer was, or they
  // would stay down in PM and the next press of any viewer would start nothing.
  void ReleaseHeldButtons();

  OrvStream *sock;        // owned by the client
  orvClientHost *server;  // not owned
  orvClient *client;      // owned
  bool counted = false;   // told the host it started, so tells it of the end
  BOOL authenticated;
  BOOL shared;
  int protocolMinor;      // the version agreed: 3, 7 or 8
  bool tls;               // the session runs over TLS
  OrvStreamStack *stack;  // the connection's stream (sock), which TLS is laid on
};

class orvClient {
public:
  // The client's pending changed and copied regions; every mark triggers an update.
  class ClientUpdateTracker : public rfb::SimpleUpdateTracker {
  public:
    explicit ClientUpdateTracker(orvClient &client);
    void MarkChanged(const rfb::Region &region) override;
    void MarkCopied(const rfb::Region &dest, const rfb::Point &delta) override;
    // The inherited marks, without the trigger.
    void MarkChangedOnly(const rfb::Region &region) { rfb::SimpleUpdateTracker::MarkChanged(region); }

  private:
    orvClient &client;
  };

  orvClient();
  virtual ~orvClient();

  virtual BOOL Init(orvClientHost *server, OrvStream *socket, BOOL authenticated, BOOL shared, orvClientId id);
  // Ends the connection from any thread: wakes the thread blocked on the socket; the descriptor stays
  // open until the client is destroyed.
  virtual void Kill();
  // Gives the client the desktop's framebuffer copy and update lock (once it is authenticated).
  virtual void UseDesktop(orvDesktop *desktop);
  // Server notifications (caller holds the update lock).
  virtual void PointerChanged();
  virtual void ClipTextChanged(const char *text);
  virtual void PaletteChanged();
  virtual void LocalFormatChanged();
  // The screen's size changed (caller holds the update lock): a client that listed the desktop-size
  // pseudo-encoding gets the new size and a full update; any other client's connection ends.
  virtual void ScreenSizeChanged();
  virtual BOOL WantsUpdate();
  virtual BOOL HadRemoteInput();
  // The desktop's update lock; valid once UseDesktop has run.
  virtual omni_mutex &UpdateLock();
  virtual void SetKeyboardEnabled(BOOL enabled);
  virtual BOOL KeyboardEnabled();
  virtual void SetPointerEnabled(BOOL enabled);
  virtual BOOL PointerEnabled();
  virtual const char *Name();
  virtual orvClientId Id();
  // Update sending is suspended while the protocol-disable count is above 0; both wait for the update
  // thread to acknowledge.
  virtual void DisableProtocol();
  virtual void EnableProtocol();

  ClientUpdateTracker &UpdateTracker() { return tracker; }
  orvEncodeMgr &EncodeMgr() { return encodeMgr; }
  OrvStream *Socket() { return sock; }
  orvClientHost *Server() { return server; }

  orvClient(const orvClient &) = delete;
  orvClient &operator=(const orvClient &) = delete;

private:
  friend class orvClientThread;
  friend class orvClientUpdateThread;

  // Caller holds the update lock: creates the update thread on first use and signals it.
  void TriggerUpdate();
  // Ends the update thread and waits for it (protocol thread, at the end of the connection).
  void StopUpdateThread();
  // Caller holds the update lock. Pointer pseudo-rectangles due for a client that draws the pointer
  // itself: their count, appended to out.
  unsigned TakePointerRects(std::vector<uint8_t> &out);
  bool PointerRectsDue();

  std::atomic<BOOL> keyboardEnabled;
  std::atomic<BOOL> pointerEnabled;
  orvClientId id;
  orvEncodeMgr encodeMgr;
  orvDesktop *desktop;
  orvClientHost *server;
  OrvStream *sock;  // the connection: a TCP socket or a WebSocket over one, and TLS over either
  char *name;
  orvClientThread *thread;
  int protocolDisableCount;
  rfb::Rect pointerRect;
  BOOL pointerMoved;
  // Pseudo-encodings the client listed (update lock): it draws the pointer itself (rich cursor), takes
  // pointer positions, takes a new framebuffer size.
  BOOL richCursor;
  BOOL pointerPositions;
  BOOL desktopSize;
  // The new size is due in the next update.
  BOOL sizeChanged;
  // The pointer shape sent last (its serial; 0 = send it with the next update) and the position.
  unsigned cursorSent;
  rfb::Point positionSent;
  // The position of the client's own last PointerEvent (x << 16 | y), read by the update thread.
  std::atomic<uint32_t> inputPosition;
  uint8_t lastButtons;
  uint16_t lastX, lastY;
  ClientUpdateTracker tracker;
  orvClientUpdateThread *updateThread;
  BOOL updateStopped;  // set for good by StopUpdateThread; TriggerUpdate then makes no thread
  rfb::Region requested;
  // Where the client back buffer may differ from the framebuffer copy (update lock): what the desktop
  // changed or copied since the last refresh there, and where the pointer was drawn into it. Only that
  // part of an update is copied again; backGeneration tells a newly allocated back buffer, which is
  // stale in full.
  rfb::Region backStale;
  unsigned backGeneration;
  rfb::Rect fullScreen;
  BOOL paletteChanged;
  BOOL localFormatChanged;  // the update thread gives the encoder the new local format on its next pass
  std::atomic<BOOL> remoteEvent;
  char *clipText;
  std::atomic<BOOL> killed;
};

#endif
