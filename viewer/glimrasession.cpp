// Glimra's saved sessions, command line, password file and dialog placement.
#include "glimrasession.h"

#include <os2.h>

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "password.h"

namespace glimra {

namespace {

void PutLE16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void PutLE32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t *p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string SlotKey(int slot) {
  char key[16];
  snprintf(key, sizeof key, "HOST%02d", slot);
  return key;
}

// Reads a value that must be exactly `size` bytes long.
bool ReadExactValue(HINI hini, const std::string &app, const std::string &key, void *buffer, ULONG size) {
  ULONG actual = 0;
  if (!PrfQueryProfileSize(hini, app.c_str(), key.c_str(), &actual) || actual != size) return false;
  ULONG len = size;
  return PrfQueryProfileData(hini, app.c_str(), key.c_str(), buffer, &len) && len == size;
}

}  // namespace

void PackSessionRecord(const SessionOptions &o, uint8_t r[SessionRecordSize]) {
  memset(r, 0, SessionRecordSize);
  size_t n = std::min(o.host.size(), size_t(MaxHostLength));
  memcpy(r, o.host.data(), n);
  PutLE16(r + 128, uint32_t(o.pixelFormat));
  r[130] = uint8_t(o.jpegQuality >= 0 && o.jpegQuality <= 9 ? o.jpegQuality + 1 : 0);
  r[131] = uint8_t(o.compressLevel >= 0 && o.compressLevel <= 9 ? o.compressLevel + 1 : 0);
  PutLE32(r + 132, uint32_t(o.encoding));
  PutLE32(r + 136, o.shared ? 1 : 0);
  PutLE32(r + 140, o.viewOnly ? 1 : 0);
  PutLE32(r + 144, o.deiconify ? 1 : 0);
  for (int i = 0; i < GeoCount; ++i) PutLE32(r + 148 + 4 * i, uint32_t(o.geometry[i]));
}

void UnpackSessionRecord(const uint8_t r[SessionRecordSize], SessionOptions &o) {
  // The host text is zero-terminated within its 128 bytes; a record from the file may lack the zero.
  o.host.assign(reinterpret_cast<const char *>(r), strnlen(reinterpret_cast<const char *>(r), MaxHostLength));
  o.pixelFormat = r[128] | (r[129] << 8);
  o.jpegQuality = r[130] >= 1 && r[130] <= 10 ? r[130] - 1 : -1;
  o.compressLevel = r[131] >= 1 && r[131] <= 10 ? r[131] - 1 : -1;
  o.encoding = int32_t(GetLE32(r + 132));
  o.shared = GetLE32(r + 136) != 0;
  o.viewOnly = GetLE32(r + 140) != 0;
  o.deiconify = GetLE32(r + 144) != 0;
  for (int i = 0; i < GeoCount; ++i) o.geometry[i] = int32_t(GetLE32(r + 148 + 4 * i));
}

bool UsableHost(const std::string &host) { return !host.empty() && host.find(':') != std::string::npos; }

bool SameHost(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

CommandLine ParseCommandLine(int argc, const char *const *argv) {
  CommandLine cl;
  static const struct {
    const char *word;
    int pixel;
  } pixels[] = {{"true", 0}, {"32bits", 0}, {"bgr233", 1}, {"8bits", 1}, {"use8bits", 1}, {"tiny", 2}, {"gray", 3}};
  static const struct {
    const char *word;
    int encoding;
  } encodings[] = {{"Raw", 0}, {"RRE", 2}, {"CoRRE", 4}, {"Hextile", 5}, {"Tight", 7}};
  // A level 0-9; for the quality also "lossless" or "none" (-1). False when the text is neither.
  auto level = [](const char *text, bool lossless, int &out) {
    if (lossless && (!strcasecmp(text, "lossless") || !strcasecmp(text, "none"))) {
      out = -1;
      return true;
    }
    if (text[0] < '0' || text[0] > '9' || text[1]) return false;
    out = text[0] - '0';
    return true;
  };
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (a[0] != '-') {
      cl.host = a;
      if (cl.host.size() > MaxHostLength) cl.host.resize(MaxHostLength);
      continue;
    }
    const char *w = a + 1;
    bool known = false;
    for (auto &p : pixels)
      if (!strcasecmp(w, p.word)) {
        cl.values.pixelFormat = p.pixel;
        cl.mask |= CommandLine::OvPixel;
        known = true;
      }
    for (auto &e : encodings)
      if (!strcasecmp(w, e.word)) {
        cl.values.encoding = e.encoding;
        cl.mask |= CommandLine::OvEncoding;
        known = true;
      }
    if (known) continue;
    if (!strcasecmp(w, "shared")) {
      cl.values.shared = true;
      cl.mask |= CommandLine::OvShared;
    } else if (!strcasecmp(w, "viewonly")) {
      cl.values.viewOnly = true;
      cl.mask |= CommandLine::OvViewOnly;
    } else if (!strcasecmp(w, "deiconify")) {
      cl.values.deiconify = true;
      cl.mask |= CommandLine::OvDeiconify;
    } else if (!strcasecmp(w, "dialogatcenter")) {
      cl.dialogAtCenter = true;
    } else if (!strcasecmp(w, "dialogatmouse")) {
      cl.dialogAtCenter = false;
    } else if (!strcasecmp(w, "passwd")) {
      if (i + 1 < argc) cl.passwordFile = argv[++i];
    } else if (!strcasecmp(w, "keymap")) {
      if (i + 1 < argc) cl.keymapFile = argv[++i];
    } else if (!strcasecmp(w, "quality")) {
      if (i + 1 < argc && level(argv[++i], true, cl.values.jpegQuality)) cl.mask |= CommandLine::OvQuality;
    } else if (!strcasecmp(w, "compresslevel")) {
      if (i + 1 < argc && level(argv[++i], false, cl.values.compressLevel)) cl.mask |= CommandLine::OvCompress;
    } else if (!strcasecmp(w, "security")) {
      if (i + 1 < argc) {
        const char *v = argv[++i];
        if (!strcasecmp(v, "any") || !strcasecmp(v, "encrypted")) {
          cl.values.encryptedOnly = strcasecmp(v, "encrypted") == 0;
          cl.mask |= CommandLine::OvSecurity;
        }
      }
    } else if (!strcasecmp(w, "cafile")) {
      if (i + 1 < argc) {
        cl.values.caFile = argv[++i];
        cl.mask |= CommandLine::OvCaFile;
      }
    }
  }
  return cl;
}

void ApplyOverrides(const CommandLine &cl, SessionOptions &o) {
  if (cl.mask & CommandLine::OvPixel) o.pixelFormat = cl.values.pixelFormat;
  if (cl.mask & CommandLine::OvEncoding) o.encoding = cl.values.encoding;
  if (cl.mask & CommandLine::OvShared) o.shared = cl.values.shared;
  if (cl.mask & CommandLine::OvViewOnly) o.viewOnly = cl.values.viewOnly;
  if (cl.mask & CommandLine::OvDeiconify) o.deiconify = cl.values.deiconify;
  if (cl.mask & CommandLine::OvQuality) o.jpegQuality = cl.values.jpegQuality;
  if (cl.mask & CommandLine::OvCompress) o.compressLevel = cl.values.compressLevel;
  if (cl.mask & CommandLine::OvSecurity) o.encryptedOnly = cl.values.encryptedOnly;
  if (cl.mask & CommandLine::OvCaFile) o.caFile = cl.values.caFile;
}

void SessionStore::Clear() {
  memset(order, EmptyPosition, sizeof order);
  for (auto &s : slots) s = SessionOptions();
}

bool SessionStore::Read(HINI hini, const std::string &app, bool strict) {
  Clear();
  uint8_t list[SessionSlots];
  if (!ReadExactValue(hini, app, "ORDER", list, sizeof list)) return false;
  int n = 0;
  bool seen[SessionSlots] = {};
  for (int p = 0; p < SessionSlots; ++p) {
    int slot = list[p];
    // Only the slot numbers 0 to 7 name a session, each once.
    if (slot >= SessionSlots || seen[slot]) continue;
    uint8_t record[SessionRecordSize];
    if (!ReadExactValue(hini, app, SlotKey(slot), record, sizeof record)) {
      if (strict) {
        Clear();
        return false;
      }
      continue;
    }
    seen[slot] = true;
    UnpackSessionRecord(record, slots[slot]);
    order[n++] = static_cast<uint8_t>(slot);
  }
  return true;
}

void SessionStore::Load(const std::string &file, const std::string &app) {
  Clear();
  HINI hini = PrfOpenProfile(0, file.c_str());
  if (!hini) return;
  Read(hini, app, true);
  PrfCloseProfile(hini);
}

void SessionStore::ApplyOverrides(const CommandLine &cl) {
  for (int p = 0; p < SessionSlots && order[p] != EmptyPosition; ++p) glimra::ApplyOverrides(cl, slots[order[p]]);
}

const SessionOptions *SessionStore::Find(const std::string &host) const {
  for (int p = 0; p < SessionSlots; ++p)
    if (order[p] < SessionSlots && SameHost(slots[order[p]].host, host)) return &slots[order[p]];
  return nullptr;
}

std::vector<std::string> SessionStore::Hosts() const {
  std::vector<std::string> hosts;
  for (int p = 0; p < SessionSlots; ++p)
    if (order[p] < SessionSlots) hosts.push_back(slots[order[p]].host);
  return hosts;
}

bool SessionStore::Merge(const SessionOptions &current) {
  if (!UsableHost(current.host)) return false;
  int slot = -1;
  for (int p = 0; p < SessionSlots && slot < 0; ++p)
    if (order[p] < SessionSlots && SameHost(slots[order[p]].host, current.host)) slot = order[p];
  if (slot < 0) {
    int firstEmpty = -1;
    bool used[SessionSlots] = {};
    for (int p = 0; p < SessionSlots; ++p) {
      if (order[p] < SessionSlots)
        used[order[p]] = true;
      else if (firstEmpty < 0)
        firstEmpty = p;
    }
    if (firstEmpty >= 0) {
      slot = firstEmpty;
      if (used[slot])
        for (int s = 0; s < SessionSlots; ++s)
          if (!used[s]) {
            slot = s;
            break;
          }
    } else {
      slot = order[SessionSlots - 1];
    }
  }
  uint8_t next[SessionSlots];
  memset(next, EmptyPosition, sizeof next);
  int n = 0;
  next[n++] = static_cast<uint8_t>(slot);
  for (int p = 0; p < SessionSlots && n < SessionSlots; ++p)
    if (order[p] < SessionSlots && order[p] != slot) next[n++] = order[p];
  memcpy(order, next, sizeof order);
  slots[slot] = current;
  if (slots[slot].host.size() > MaxHostLength) slots[slot].host.resize(MaxHostLength);
  return true;
}

bool SessionStore::Save(const std::string &file, const std::string &app, const SessionOptions &current) {
  if (!UsableHost(current.host)) return false;
  HINI hini = PrfOpenProfile(0, file.c_str());
  if (!hini) return false;
  SessionStore onFile;
  onFile.Read(hini, app, false);
  onFile.Merge(current);
  uint8_t record[SessionRecordSize];
  PackSessionRecord(onFile.slots[onFile.order[0]], record);
  bool ok = PrfWriteProfileData(hini, app.c_str(), "ORDER", onFile.order, sizeof onFile.order) &&
            PrfWriteProfileData(hini, app.c_str(), SlotKey(onFile.order[0]).c_str(), record, sizeof record);
  PrfCloseProfile(hini);
  *this = onFile;
  return ok;
}

ProfileLocation ProfileFor(const char *argv0) {
  std::string path = argv0 ? argv0 : "glimra";
  if (path.find('/') == std::string::npos) {
    // Started through the search path: the program's own file tells the directory.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      std::string dir(self);
      dir.resize(dir.rfind('/') + 1);
      path = dir + path;
    }
  }
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  if (base.empty()) base = "glimra";
  ProfileLocation loc;
  loc.app = base;
  if (access(dir.c_str(), W_OK) == 0) {
    loc.file = dir + base + ".INI";
    return loc;
  }
  std::string conf;
  const char *xdg = getenv("XDG_CONFIG_HOME");
  const char *home = getenv("HOME");
  if (xdg && *xdg == '/') {
    conf = std::string(xdg) + "/vantrel";
  } else if (home && *home) {
    std::string parent = std::string(home) + "/.config";
    mkdir(parent.c_str(), 0700);
    conf = parent + "/vantrel";
  } else {
    conf = ".";
  }
  mkdir(conf.c_str(), 0700);
  loc.file = conf + "/" + base + ".INI";
  return loc;
}

bool ReadPasswordFile(const std::string &path, std::string &clear) {
  clear.clear();
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t stored[orvdes::StoredPasswordSize];
  size_t got = fread(stored, 1, sizeof stored, f);
  fclose(f);
  if (got != sizeof stored) return false;
  char *text = orvdes::DecryptPassword(stored);
  orvdes::Wipe(stored, sizeof stored);
  if (!text) return false;
  clear.assign(text);
  orvdes::FreeClearText(text);
  return true;
}

POINTL PlaceDialog(bool atCenter, SIZEL screen, SIZEL dialog, POINTL pointer, POINTL button, LONG buttonHeight) {
  POINTL at;
  if (atCenter) {
    at.x = (screen.cx - dialog.cx) / 2;
    at.y = (screen.cy - dialog.cy) / 2;
  } else {
    at.x = pointer.x - button.x;
    at.y = pointer.y - button.y - buttonHeight / 2;
  }
  at.x = std::max<LONG>(0, std::min<LONG>(at.x, screen.cx - dialog.cx));
  at.y = std::max<LONG>(0, std::min<LONG>(at.y, screen.cy - dialog.cy));
  return at;
}

}  // namespace glimra
