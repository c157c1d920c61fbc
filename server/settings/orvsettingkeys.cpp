// The table of the server's settings keys (see orvsettingkeys.h for the columns).
#include "orvsettingkeys.h"

#include <string.h>

#include "orvlog.h"
#include "orvproperties.h"
#include "orvserver.h"

namespace {

using Key = orvSettingKey;

// A value the server holds, through its getter and setter.
template <auto Get, auto Set>
constexpr Key::Access Server() {
  Key::Access a{};
  a.get = [](orvServer &s) { return int32_t((s.*Get)()); };
  a.set = [](orvServer &s, int32_t v) { (s.*Set)(v); };
  return a;
}

template <auto Get, auto Set>
constexpr Key::Access ServerText() {
  Key::Access a{};
  a.getText = [](orvServer &s) { return (s.*Get)(); };
  a.setText = [](orvServer &s, const char *v) { (s.*Set)(v); };
  return a;
}

template <auto Get, auto Set>
constexpr Key::Access ServerBytes() {
  Key::Access a{};
  a.getBytes = [](orvServer &s, uint8_t *v) { (s.*Get)(v); };
  a.setBytes = [](orvServer &s, const uint8_t *v) { (s.*Set)(v); };
  return a;
}

// The log's values: the level is set on its own, the file's three together (Key::LogFile).
constexpr Key::Access LogLevel() {
  Key::Access a{};
  a.get = [](orvServer &) { return int32_t(orvlog.GetLevel()); };
  a.set = [](orvServer &, int32_t v) { orvlog.SetLevel(int(v)); };
  return a;
}

constexpr Key::Access LogFileName() {
  Key::Access a{};
  a.getText = [](orvServer &) { return std::string(orvlog.GetFile() ? orvlog.GetFile() : ""); };
  return a;
}

constexpr Key::Access LogAppend() {
  Key::Access a{};
  a.get = [](orvServer &) { return int32_t(orvlog.GetAppend() ? 1 : 0); };
  return a;
}

constexpr Key::Access LogToFile() {
  Key::Access a{};
  a.get = [](orvServer &) { return int32_t(orvlog.GetToFile() ? 1 : 0); };
  return a;
}

enum Page { General, Update, Advanced, Misc };

}  // namespace

// ApplySettings runs its steps 1 to 7 in turn, each over the table in this order:
//   1 the query policy and the timeouts; 2 listening off (when it is to be off), the HTTP server;
//   3 remote input off (when it is to be off); 4 the password; 5 automatic port selection, the port;
//   6 listening; 7 everything else.
// The dialog shows the keys by page and applies each page's controls in the order of their numbers (a
// ManualPort key right after "AutoPortSelect").
constexpr orvSettingKey kSettingKeys[] = {
    Key::Make("LoopbackOnly", Key::Int, 0, Key::Direct)
        .In(Server<&orvServer::LoopbackOnly, &orvServer::SetLoopbackOnly>()),
    Key::Make("AllowLoopback", Key::Int, 0, Key::Direct)
        .With(Key::LoopbackOverrides)
        .In(Server<&orvServer::LoopbackAllowed, &orvServer::SetLoopbackAllowed>()),
    Key::Make("AuthRequired", Key::Int, 1, Key::Direct)
        .Saved()
        .In(Server<&orvServer::AuthRequired, &orvServer::SetAuthRequired>())
        .Shown(Advanced, 117, Key::Check),
    Key::Make("ConnectPriority", Key::Int, 0, Key::Direct)
        .In(Server<&orvServer::ConnectPriority, &orvServer::SetConnectPriority>()),
    Key::Make("ProtocolVersion", Key::Int, 3, Key::Direct)
        .In(Server<&orvServer::RfbVersion, &orvServer::SetRfbVersion>()),
    Key::Make("SecurityTypes", Key::Text, 0, Key::Direct)
        .In(ServerText<&orvServer::SecurityTypes, &orvServer::SetSecurityTypes>()),
    Key::Make("RequireEncryption", Key::Int, 0, Key::Direct)
        .In(Server<&orvServer::RequireEncryption, &orvServer::SetRequireEncryption>()),
    Key::Make("TLSCertFile", Key::Text, 0, Key::Direct)
        .In(ServerText<&orvServer::TlsCertFile, &orvServer::SetTlsCertFile>()),
    Key::Make("TLSKeyFile", Key::Text, 0, Key::Direct)
        .In(ServerText<&orvServer::TlsKeyFile, &orvServer::SetTlsKeyFile>()),
    Key::Make("AuthHosts", Key::Text, 0, Key::Direct)
        .Saved()
        .With(Key::LoopbackOverrides)
        .In(ServerText<&orvServer::HostFilter, &orvServer::SetHostFilter>())
        .Shown(Advanced, 118, Key::Entry, 200),
    Key::Make("SocketConnect", Key::Int, 1, Key::Cached)
        .Applied(6, 2)
        .Saved()
        .In(Server<&orvServer::IsListening, &orvServer::SetListening>())
        .Shown(General, 101, Key::Check),
    Key::Make("HTTPConnect", Key::Int, 1, Key::Cached)
        .Applied(2)
        .Saved()
        .In(Server<&orvServer::IsHTTPEnabled, &orvServer::SetHTTPEnabled>())
        .Shown(General, 105, Key::Check),
    Key::Make("WebSockets", Key::Int, 1, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::WebSocketsEnabled, &orvServer::SetWebSocketsEnabled>())
        .Shown(General, 110, Key::Check),
    Key::Make("AutoPortSelect", Key::Int, 1, Key::Cached)
        .Applied(5)
        .Saved()
        .In(Server<&orvServer::AutoPortSelect, &orvServer::SetAutoPortSelect>())
        .Shown(General, 104, Key::Check),
    Key::Make("PortNumber", Key::Int, orvServer::kBasePort, Key::Cached)
        .Applied(5)
        .Saved()
        .With(Key::ManualPort)
        .In(Server<&orvServer::GetPort, &orvServer::SetPort>())
        .Shown(General, 103, Key::DisplayNumber, 0, 5),
    Key::Make("IdleTimeout", Key::Int, 3600, Key::Cached)
        .Applied(1)
        .Saved()
        .In(Server<&orvServer::IdleTimeout, &orvServer::SetIdleTimeout>())
        .Shown(Misc, 132, Key::Minutes, 0, 9),
    Key::Make("QuerySetting", Key::Int, 2, Key::Cached)
        .Applied(1)
        .Saved()
        .In(Server<&orvServer::QuerySetting, &orvServer::SetQuerySetting>()),
    Key::Make("QueryTimeout", Key::Int, 10, Key::Cached)
        .Applied(1)
        .Saved()
        .In(Server<&orvServer::QueryTimeout, &orvServer::SetQueryTimeout>()),
    Key::Make("Password", Key::Binary, 0, Key::Cached)
        .Applied(4)
        .Saved()
        .In(ServerBytes<&orvServer::GetPassword, &orvServer::SetPassword>())
        .Shown(General, 102, Key::Password, 8),
    Key::Make("InputsEnabled", Key::Int, 1, Key::Cached)
        .Applied(7, 3)
        .Saved()
        .In(Server<&orvServer::InputsAllowed, &orvServer::SetInputsEnabled>())
        .Shown(General, 109, Key::CheckInverted),
    Key::Make("LockSetting", Key::Int, -1, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::LockSetting, &orvServer::SetLockSetting>())
        .Shown(General, 106, Key::Radio)
        .Buttons(3),
    Key::Make("PollUnderCursor", Key::Int, 0, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::PollUnderCursor, &orvServer::SetPollUnderCursor>())
        .Shown(Update, 112, Key::Check),
    Key::Make("PollForeground", Key::Int, 1, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::PollForeground, &orvServer::SetPollForeground>())
        .Shown(Update, 111, Key::Check),
    Key::Make("PollFullScreen", Key::Int, 0, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::PollFullScreen, &orvServer::SetPollFullScreen>())
        .Shown(Update, 110, Key::Check),
    Key::Make("OnlyPollConsole", Key::Int, 1, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::PollConsoleOnly, &orvServer::SetPollConsoleOnly>())
        .Shown(Update, 113, Key::Check),
    Key::Make("OnlyPollOnEvent", Key::Int, 0, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::PollOnEventOnly, &orvServer::SetPollOnEventOnly>())
        .Shown(Update, 114, Key::Check),
    Key::Make("UseTimer", Key::Int, 1, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::UseTimer, &orvServer::SetUseTimer>())
        .Shown(Update, 115, Key::Check),
    Key::Make("UseDeferred", Key::Int, 0, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::UseDeferred, &orvServer::SetUseDeferred>())
        .Shown(Update, 116, Key::Check),
    Key::Make("Colordepth15bit", Key::Int, 0, Key::Cached)
        .Applied(7)
        .Saved()
        .In(Server<&orvServer::Colordepth15bit, &orvServer::SetColordepth15bit>())
        .Shown(Misc, 126, Key::Check),
    Key::Make("AllowShutdown", Key::Int, 1, Key::Held),
    Key::Make(ORV_KEY_ALLOWPROPERTIES, Key::Int, 1, Key::Held),
    Key::Make("AllowEditClients", Key::Int, 1, Key::Held),
    Key::Make("LogLevel", Key::Int, 1, Key::Startup).Saved().In(LogLevel()).Shown(Advanced, 122, Key::Number, 2),
    Key::Make("LogFilename", Key::Text, 0, Key::Startup)
        .TextDefault("orvex.log")
        .Saved()
        .In(LogFileName())
        .Shown(Advanced, 124, Key::LogFile, 260),
    Key::Make("LogAppend", Key::Int, 0, Key::Startup).Saved().In(LogAppend()).Shown(Advanced, 125, Key::LogFile),
    Key::Make("Logging", Key::Int, 1, Key::Startup).Saved().In(LogToFile()).Shown(Advanced, 120, Key::LogFile),
};

const size_t kSettingKeyCount = sizeof(kSettingKeys) / sizeof(kSettingKeys[0]);

const orvSettingKey *FindSettingKey(const char *name) {
  for (const orvSettingKey &k : kSettingKeys)
    if (strcmp(k.name, name) == 0) return &k;
  return nullptr;
}
