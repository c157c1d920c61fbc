// The settings store in the user profile (application "Vantrel"), driven by the key table, and the
// empty-password rules.
#include "orvproperties.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <string>

#include "orvlog.h"
#include "orvpasswd.h"
#include "orvserver.h"
#include "orvsettingkeys.h"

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

// ApplySettings' steps (see the table).
const int kApplySteps = 7;

// Only a value of exactly the stored form's size replaces the password; anything else is not a password.
void ReadPassword(const char *key, uint8_t password[8]) {
  uint8_t stored[8];
  ULONG size = sizeof(stored);
  ULONG actual = 0;
  if (PrfQueryProfileSize(HINI_USERPROFILE, ORV_PROFILE_APP, key, &actual) && actual == sizeof(stored) &&
      PrfQueryProfileData(HINI_USERPROFILE, ORV_PROFILE_APP, key, stored, &size) && size == sizeof(stored))
    memcpy(password, stored, sizeof(stored));
  orvdes::Wipe(stored, sizeof(stored));
}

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

orvProperties::orvProperties() : server(nullptr), resultValid(0), dialogVisible(0), values(kSettingKeyCount, 0) {
  ResetCache();
  for (HWND &page : pages) page = 0;
}

orvProperties::~orvProperties() { orvdes::Wipe(password, sizeof(password)); }

void orvProperties::ResetCache() {
  for (size_t i = 0; i < kSettingKeyCount; i++) {
    const orvSettingKey &k = kSettingKeys[i];
    if (k.load == orvSettingKey::Cached || k.load == orvSettingKey::Held) values[i] = k.defaultValue;
  }
  orvPasswd::FromClear empty;
  memcpy(password, empty.Data(), sizeof(password));
}

int32_t orvProperties::Value(const char *key) const {
  const orvSettingKey *k = FindSettingKey(key);
  return k ? values[size_t(k - kSettingKeys)] : 0;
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
  if (AllowProperties()) {
    if (authRequired) Show(TRUE);
  } else if (authRequired) {
    ErrorBox(
        "No password has been set & this machine has been preconfigured to prevent users from setting "
        "their own.\nYou must contact a System Administrator to configure ORVEX properly.");
    QuitProgram();
  } else {
    ErrorBox(
        "WARNING : This machine has been preconfigured to allow un-authenticated\nconnections to be "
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

  // The keys that go to the server at once; under loopback-only some of them are not read.
  for (size_t i = 0; i < kSettingKeyCount; i++) {
    const orvSettingKey &k = kSettingKeys[i];
    if (k.load != orvSettingKey::Direct) continue;
    const bool overridden = (k.flags & orvSettingKey::LoopbackOverrides) && server->LoopbackOnly();
    if (k.type == orvSettingKey::Text) {
      char *text = overridden ? nullptr : ReadTextSetting(k.name);
      k.access.setText(*server, text);
      free(text);
    } else {
      k.access.set(*server, overridden ? 1 : ReadInt(k.name, k.defaultValue));
    }
  }

  orvlog.Print(9, "orvproperties : clearing user settings\n");
  ResetCache();

  orvlog.Print(9, "orvproperties : loading local settings\n");
  for (size_t i = 0; i < kSettingKeyCount; i++) {
    const orvSettingKey &k = kSettingKeys[i];
    if (k.load != orvSettingKey::Cached && k.load != orvSettingKey::Held) continue;
    if (k.type == orvSettingKey::Binary) {
      ReadPassword(k.name, password);
    } else {
      values[i] = ReadInt(k.name, values[i]);
    }
  }

  ApplySettings();
}

void orvProperties::ApplySettings() {
  const orvSettingKey *autoPort = FindSettingKey("AutoPortSelect");
  const bool manualPort = autoPort && values[size_t(autoPort - kSettingKeys)] == 0;
  for (int step = 1; step <= kApplySteps; step++) {
    for (size_t i = 0; i < kSettingKeyCount; i++) {
      const orvSettingKey &k = kSettingKeys[i];
      if (k.offFirstStep == step && values[i] == 0) k.access.set(*server, 0);
    }
    for (size_t i = 0; i < kSettingKeyCount; i++) {
      const orvSettingKey &k = kSettingKeys[i];
      if (k.applyStep != step || ((k.flags & orvSettingKey::ManualPort) && !manualPort)) continue;
      if (k.type == orvSettingKey::Binary)
        k.access.setBytes(*server, password);
      else
        k.access.set(*server, values[i]);
    }
  }
}

void orvProperties::Save() {
  orvlog.Print(9, "orvproperties : saving current settings to registry\n");
  const orvSettingKey *autoPort = FindSettingKey("AutoPortSelect");
  const bool manualPort = autoPort && autoPort->access.get(*server) == 0;
  for (size_t i = 0; i < kSettingKeyCount; i++) {
    const orvSettingKey &k = kSettingKeys[i];
    if (!k.saved || ((k.flags & orvSettingKey::ManualPort) && !manualPort)) continue;
    if (k.type == orvSettingKey::Binary) {
      uint8_t stored[8];
      k.access.getBytes(*server, stored);
      PrfWriteProfileData(HINI_USERPROFILE, ORV_PROFILE_APP, k.name, stored, sizeof(stored));
      orvdes::Wipe(stored, sizeof(stored));
    } else if (k.type == orvSettingKey::Text) {
      std::string text = k.access.getText(*server);
      PrfWriteProfileString(HINI_USERPROFILE, ORV_PROFILE_APP, k.name, text.c_str());
    } else {
      WriteInt(k.name, k.access.get(*server));
    }
  }
}
