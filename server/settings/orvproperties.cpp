// The settings store in the user profile (application "Vantrel") and the empty-password rules.
#include "orvproperties.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "orvlog.h"
#include "orvpasswd.h"
#include "orvserver.h"

namespace {

const ULONG kBoxId = 10001;
const ULONG kTextBuffer = 4096;

std::atomic<HMQ> g_mainQueue{0};

void WriteInt(const char *key, long value) {
  char text[24];
  snprintf(text, sizeof(text), "%ld", value);
  PrfWriteProfileString(HINI_USERPROFILE, ORV_PROFILE_APP, key, text);
}

int ReadInt(const char *key, int defaultValue) { return ReadIntSetting(key, defaultValue); }

}  // namespace

int ReadIntSetting(const char *key, int defaultValue) {
  return (int)PrfQueryProfileInt(HINI_USERPROFILE, ORV_PROFILE_APP, key, defaultValue);
}

char *ReadTextSetting(const char *key) {
  char *buffer = (char *)malloc(kTextBuffer);
  if (buffer == nullptr) return nullptr;
  ULONG length = PrfQueryProfileString(HINI_USERPROFILE, ORV_PROFILE_APP, key, "", buffer, kTextBuffer);
  if (length <= 1) {
    free(buffer);
    return nullptr;
  }
  buffer[kTextBuffer - 1] = '\0';
  char *copy = strdup(buffer);
  free(buffer);
  return copy;
}

void SetMainQueue(HMQ hmq) { g_mainQueue = hmq; }

HMQ MainQueue() { return g_mainQueue; }

void QuitProgram() {
  HMQ hmq = g_mainQueue;
  if (hmq != 0)
    WinPostQueueMsg(hmq, WM_QUIT, 0, 0);
  else
    WinPostQueueMsg(HMQ_CURRENT, WM_QUIT, 0, 0);
}

orvProperties::orvProperties()
    : server(nullptr), allowProperties(1), allowShutdown(1), allowEditClients(1), resultValid(0),
      dialogVisible(0) {
  ResetCache();
  for (HWND &page : pages) page = 0;
}

orvProperties::~orvProperties() { orvdes::Wipe(password, sizeof(password)); }

void orvProperties::ResetCache() {
  httpConnect = 1;
  autoPortSelect = 1;
  portNumber = 5900;
  socketConnect = 1;
  orvPasswd::FromClear empty;
  memcpy(password, empty.Data(), sizeof(password));
  querySetting = 2;
  queryTimeout = 10;
  idleTimeout = 3600;
  inputsEnabled = 1;
  lockSetting = -1;
  pollUnderCursor = 0;
  pollForeground = 1;
  pollFullScreen = 0;
  onlyPollConsole = 1;
  onlyPollOnEvent = 0;
  useTimer = 1;
  useDeferred = 0;
  colordepth15bit = 0;
  allowEditClients = 1;
  allowShutdown = 1;
  allowProperties = 1;
}

BOOL orvProperties::PasswordIsEmpty() {
  uint8_t stored[8];
  server->GetPassword(stored);
  orvPasswd::ToText clear(stored);
  orvdes::Wipe(stored, sizeof(stored));
  return clear.IsEmpty();
}

void orvProperties::ErrorBox(const char *text) {
  WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, text, "ORVEX Error", kBoxId, MB_OK | MB_ERROR | MB_MOVEABLE);
}

BOOL orvProperties::Init(orvServer *theServer) {
  if (theServer == nullptr) return FALSE;
  server = theServer;
  Load();
  if (!PasswordIsEmpty()) return TRUE;
  const BOOL authRequired = server->AuthRequired();
  if (allowProperties) {
    if (authRequired) Show(TRUE);
  } else if (authRequired) {
    ErrorBox("No password has been set & this machine has been preconfigured to prevent users from setting "
             "their own.\nYou must contact a System Administrator to configure ORVEX properly.");
    QuitProgram();
  } else {
    ErrorBox("WARNING : This machine has been preconfigured to allow un-authenticated\nconnections to be "
             "accepted and to prevent users from enabling authentication.");
  }
  return TRUE;
}

void orvProperties::Load() {
  if (dialogVisible) {
    orvlog.Print(8, "orvproperties : service helper invoked while Properties panel displayed\n");
    return;
  }
  orvlog.Print(9, "orvproperties : loading settings\n");

  server->SetLoopbackOnly(ReadInt("LoopbackOnly", 0));
  if (server->LoopbackOnly())
    server->SetLoopbackAllowed(TRUE);
  else
    server->SetLoopbackAllowed(ReadInt("AllowLoopback", 0));
  server->SetAuthRequired(ReadInt("AuthRequired", 1));
  server->SetConnectPriority(ReadInt("ConnectPriority", 0));
  if (server->LoopbackOnly()) {
    server->SetHostFilter(nullptr);
  } else {
    char *hosts = ReadTextSetting("AuthHosts");
    server->SetHostFilter(hosts);
    free(hosts);
  }

  orvlog.Print(9, "orvproperties : clearing user settings\n");
  ResetCache();

  orvlog.Print(9, "orvproperties : loading local settings\n");
  socketConnect = ReadInt("SocketConnect", socketConnect);
  httpConnect = ReadInt("HTTPConnect", httpConnect);
  autoPortSelect = ReadInt("AutoPortSelect", autoPortSelect);
  portNumber = ReadInt("PortNumber", portNumber);
  idleTimeout = ReadInt("IdleTimeout", idleTimeout);
  querySetting = ReadInt("QuerySetting", querySetting);
  queryTimeout = ReadInt("QueryTimeout", queryTimeout);
  // Only a value of exactly the stored form's size replaces the default; anything else is not a password.
  uint8_t stored[8];
  ULONG size = sizeof(stored);
  ULONG actual = 0;
  if (PrfQueryProfileSize(HINI_USERPROFILE, ORV_PROFILE_APP, "Password", &actual) && actual == sizeof(stored) &&
      PrfQueryProfileData(HINI_USERPROFILE, ORV_PROFILE_APP, "Password", stored, &size) && size == sizeof(stored))
    memcpy(password, stored, sizeof(password));
  orvdes::Wipe(stored, sizeof(stored));
  inputsEnabled = ReadInt("InputsEnabled", inputsEnabled);
  lockSetting = ReadInt("LockSetting", lockSetting);
  pollUnderCursor = ReadInt("PollUnderCursor", pollUnderCursor);
  pollForeground = ReadInt("PollForeground", pollForeground);
  pollFullScreen = ReadInt("PollFullScreen", pollFullScreen);
  onlyPollConsole = ReadInt("OnlyPollConsole", onlyPollConsole);
  onlyPollOnEvent = ReadInt("OnlyPollOnEvent", onlyPollOnEvent);
  useTimer = ReadInt("UseTimer", useTimer);
  useDeferred = ReadInt("UseDeferred", useDeferred);
  colordepth15bit = ReadInt("Colordepth15bit", colordepth15bit);
  allowShutdown = ReadInt("AllowShutdown", allowShutdown);
  allowProperties = ReadInt(ORV_KEY_ALLOWPROPERTIES, allowProperties);
  allowEditClients = ReadInt("AllowEditClients", allowEditClients);

  ApplySettings();
}

void orvProperties::ApplySettings() {
  server->SetQuerySetting(querySetting);
  server->SetQueryTimeout(queryTimeout);
  server->SetIdleTimeout(idleTimeout);
  if (!socketConnect) server->SetListening(FALSE);
  server->SetHTTPEnabled(httpConnect);
  if (!inputsEnabled) server->SetInputsEnabled(FALSE);
  server->SetPassword(password);
  server->SetAutoPortSelect(autoPortSelect);
  if (!autoPortSelect) server->SetPort(portNumber);
  server->SetListening(socketConnect);
  server->SetInputsEnabled(inputsEnabled);
  server->SetLockSetting(lockSetting);
  server->SetPollUnderCursor(pollUnderCursor);
  server->SetPollForeground(pollForeground);
  server->SetPollFullScreen(pollFullScreen);
  server->SetPollConsoleOnly(onlyPollConsole);
  server->SetPollOnEventOnly(onlyPollOnEvent);
  server->SetUseTimer(useTimer);
  server->SetUseDeferred(useDeferred);
  server->SetColordepth15bit(colordepth15bit);
}

void orvProperties::Save() {
  orvlog.Print(9, "orvproperties : saving current settings to registry\n");
  WriteInt("SocketConnect", server->IsListening() ? 1 : 0);
  WriteInt("HTTPConnect", server->IsHTTPEnabled());
  WriteInt("AutoPortSelect", server->AutoPortSelect());
  if (!server->AutoPortSelect()) WriteInt("PortNumber", server->GetPort());
  WriteInt("InputsEnabled", server->InputsAllowed());
  WriteInt("IdleTimeout", server->IdleTimeout());
  WriteInt("QuerySetting", server->QuerySetting());
  WriteInt("QueryTimeout", server->QueryTimeout());
  WriteInt("LockSetting", server->LockSetting());
  uint8_t stored[8];
  server->GetPassword(stored);
  PrfWriteProfileData(HINI_USERPROFILE, ORV_PROFILE_APP, "Password", stored, sizeof(stored));
  orvdes::Wipe(stored, sizeof(stored));
  WriteInt("PollUnderCursor", server->PollUnderCursor());
  WriteInt("PollForeground", server->PollForeground());
  WriteInt("PollFullScreen", server->PollFullScreen());
  WriteInt("OnlyPollConsole", server->PollConsoleOnly());
  WriteInt("OnlyPollOnEvent", server->PollOnEventOnly());
  WriteInt("UseTimer", server->UseTimer());
  WriteInt("UseDeferred", server->UseDeferred());
  WriteInt("AuthRequired", server->AuthRequired());
  std::string hosts = server->HostFilter();
  PrfWriteProfileString(HINI_USERPROFILE, ORV_PROFILE_APP, "AuthHosts", hosts.c_str());

  WriteInt("LogLevel", orvlog.GetLevel());
  const char *logName = orvlog.GetFile();
  PrfWriteProfileString(HINI_USERPROFILE, ORV_PROFILE_APP, "LogFilename", logName ? logName : "");
  WriteInt("LogAppend", orvlog.GetAppend() ? 1 : 0);
  WriteInt("Logging", orvlog.GetToFile() ? 1 : 0);

  WriteInt("Colordepth15bit", server->Colordepth15bit());
}
