// Glimra's start-up: the command line and saved sessions, the viewer window and the connect flow, the
// network thread with its two event semaphores, the message loop, and the orderly end.
#include <os2.h>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "glimraapp.h"

namespace glimra {

const char *const kCaption = "Glimra, Version 1.03 OW";

namespace {

const char kNetThreadBase[] = "\\SEM32\\ORVEX\\NETTHREAD";

// The number that names the semaphores. Named semaphores are visible to every process of the user, so it
// must differ between viewers anywhere on the machine: the host's process identifier for the program, and
// for an emulated process (whose numbers repeat from one workstation to the next, while a workstation may
// run several viewers) the host's identifier with the emulated one below it.
long long ProcessNumber() {
  const long long host = getpid();
  PTIB tib = nullptr;
  PPIB pib = nullptr;
  if (DosGetInfoBlocks(&tib, &pib) != NO_ERROR || !pib || pib->pib_ulpid == PID(host)) return host;
  return host << 16 | (pib->pib_ulpid & 0xFFFF);
}

bool ConnectFlow(App &a) {
  a.sessions.Load(a.profile.file, a.profile.app);
  a.sessions.ApplyOverrides(a.cl);
  if (!a.cl.host.empty()) a.current.host = a.cl.host;
  if (!RunConnectDialog(a)) return false;
  a.sessions.Save(a.profile.file, a.profile.app, a.current);
  return true;
}

void ShowError(const char *text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, kCaption, 10001, MB_OK | MB_ERROR);
}

// Takes an error text that was posted to the window before the message loop runs.
void ShowPostedError(App &a) {
  QMSG q;
  while (WinPeekMsg(a.hab, &q, a.client, UM_FATAL, UM_FATAL, PM_REMOVE)) {
    std::unique_ptr<std::string> text(static_cast<std::string *>(PVOIDFROMMP(q.mp1)));
    if (text) ShowError(text->c_str());
  }
}

}  // namespace

int GlimraMain(int argc, char **argv) {
  App app;
  const long long number = ProcessNumber();
  char semStart[96], semStop[96];
  snprintf(semStart, sizeof semStart, "%s_1_%lld", kNetThreadBase, number);
  snprintf(semStop, sizeof semStop, "%s_2_%lld", kNetThreadBase, number);

  app.profile = ProfileFor(argc > 0 ? argv[0] : "glimra");
  app.cl = ParseCommandLine(argc, argv);
  ApplyOverrides(app.cl, app.current);
  if (!app.cl.keymapFile.empty()) app.keyboard.Map().Load(app.cl.keymapFile);

  app.hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(app.hab, 0);
  auto finish = [&](int code) {
    DestroyWindows(app);
    WinDestroyMsgQueue(hmq);
    WinTerminate(app.hab);
    return code;
  };
  if (!CreateViewerWindow(app, app.profile.app)) {
    ShowError("failed to create window");
    return finish(1);
  }
  if (!ConnectFlow(app)) return finish(1);
  // A host text the network thread could not take ends the start-up here, as a thread that never
  // started would.
  ServerAddress address;
  if (!ParseServerAddress(app.current.host.c_str(), address)) {
    PostFatal(app.client, "bad server spec.");
    ShowPostedError(app);
    return finish(1);
  }

  HEV started = 0, stop = 0;
  bool semOk = DosCreateEventSem(semStart, &started, DC_SEM_SHARED, FALSE) == NO_ERROR &&
               DosCreateEventSem(semStop, &stop, DC_SEM_SHARED, FALSE) == NO_ERROR;
  app.events.reset(new WindowEvents(app.client, started));
  ConnectionOptions opts;
  opts.host = app.current.host;
  opts.pixelFormat = app.current.pixelFormat;
  opts.encoding = app.current.encoding;
  opts.jpegQuality = app.current.jpegQuality;
  opts.compressLevel = app.current.compressLevel;
  opts.shared = app.current.shared;
  opts.viewOnly = app.current.viewOnly;
  opts.encryptedOnly = app.current.encryptedOnly;
  opts.caFile = app.current.caFile;
  app.conn.reset(new RfbConnection(opts, *app.events));
  app.conn->SetStopSemaphore(stop);
  std::atomic<bool> threadEnded{false};
  std::thread net;
  bool startedOk = false;
  if (semOk) {
    net = std::thread([&] {
      HAB hab = WinInitialize(0);
      HMQ q = WinCreateMsgQueue(hab, 0);
      app.conn->Run();
      WinDestroyMsgQueue(q);
      WinTerminate(hab);
      threadEnded = true;
      DosPostEventSem(started);  // the exit signal
    });
    startedOk = DosWaitEventSem(started, 5000) == NO_ERROR;
    ULONG count;
    DosResetEventSem(started, &count);
  }
  if (!semOk || !startedOk) {
    if (!semOk) ShowError("failed to start network thread");
    ShowPostedError(app);
    app.conn->Stop();
    if (net.joinable()) net.join();
    app.conn.reset();
    if (started) DosCloseEventSem(started);
    if (stop) DosCloseEventSem(stop);
    return finish(1);
  }

  QMSG q;
  while (WinGetMsg(app.hab, &q, 0, 0, 0)) WinDispatchMsg(app.hab, &q);

  app.sessions.Save(app.profile.file, app.profile.app, app.current);
  if (!app.events->failed) {
    DosPostEventSem(stop);
    app.conn->Stop();
    if (!threadEnded) DosWaitEventSem(started, 5000);
  } else {
    app.conn->Stop();
  }
  net.join();
  app.conn.reset();
  DosCloseEventSem(started);
  DosCloseEventSem(stop);
  return finish(0);
}

}  // namespace glimra
