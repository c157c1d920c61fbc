// Glimra's start-up state: the session options, the command line, the saved sessions in the viewer's own
// profile file (the order list and eight 180-byte records), the password file and dialog placement.
#ifndef GLIMRASESSION_H
#define GLIMRASESSION_H

#include <os2.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace glimra {

enum Geometry { GeoFbWidth, GeoFbHeight, GeoX, GeoY, GeoCx, GeoCy, GeoHOffset, GeoVOffset, GeoCount };

struct SessionOptions {
  std::string host;  // "host:display", up to 127 characters
  int pixelFormat = 0;
  int32_t encoding = 5;
  // Tight: JPEG quality level 0-9 (-1: lossless) and zlib level 0-9 (-1: the server's choice).
  int jpegQuality = -1;
  int compressLevel = -1;
  bool shared = false;
  bool viewOnly = false;
  bool deiconify = false;
  int32_t geometry[GeoCount] = {};
  // Security (not in the saved record, whose layout is fixed): only encrypted connections, and the CA
  // file for X.509 certificates (empty: the system's CA store).
  bool encryptedOnly = false;
  std::string caFile;
};

enum { MaxHostLength = 127, SessionRecordSize = 180, SessionSlots = 8, EmptyPosition = 255 };

// The 180-byte little-endian record of one saved session. The Tight levels take the two bytes after the
// pixel format, each as level + 1 (0: lossless, or the server's zlib level), so older records read as that.
void PackSessionRecord(const SessionOptions &options, uint8_t record[SessionRecordSize]);
void UnpackSessionRecord(const uint8_t record[SessionRecordSize], SessionOptions &options);

// A host text that can be connected to: not empty and with a colon.
bool UsableHost(const std::string &host);
bool SameHost(const std::string &a, const std::string &b);  // compared case-insensitively

struct CommandLine {
  enum Override {
    OvPixel = 1,
    OvEncoding = 2,
    OvShared = 4,
    OvViewOnly = 8,
    OvDeiconify = 16,
    OvQuality = 32,
    OvCompress = 64,
    OvSecurity = 128,  // -security any|encrypted
    OvCaFile = 256     // -cafile FILE
  };
  SessionOptions values;  // the overriding values, valid where the mask says so
  unsigned mask = 0;
  std::string host;  // empty when none was given
  bool dialogAtCenter = false;
  std::string passwordFile;
  std::string keymapFile;
};
// argv[0] is the program; the others are options ("-keyword") and the host.
CommandLine ParseCommandLine(int argc, const char *const *argv);
void ApplyOverrides(const CommandLine &cl, SessionOptions &options);

// The saved sessions: the order list (slot numbers, most recent first, 255 empty) and the eight slots.
class SessionStore {
public:
  SessionStore() { Clear(); }
  void Clear();
  // Loads from the profile file; an unreadable or malformed file gives an empty list.
  void Load(const std::string &file, const std::string &app);
  // Re-reads the file, merges the current session and writes it back; false when nothing was written.
  bool Save(const std::string &file, const std::string &app, const SessionOptions &current);
  // Merges the current session into this list; false (nothing changed) for a host that is not usable.
  bool Merge(const SessionOptions &current);
  const SessionOptions *Find(const std::string &host) const;
  std::vector<std::string> Hosts() const;  // in the order list's order
  void ApplyOverrides(const CommandLine &cl);

  uint8_t order[SessionSlots];
  SessionOptions slots[SessionSlots];

private:
  // Reads ORDER and the listed records; strict: any bad record empties the whole list, else drops it.
  bool Read(HINI hini, const std::string &app, bool strict);
};

// Where the saved sessions live: next to the program (its path with the extension ".INI", application
// name its base name), or, when that directory cannot be written, in $XDG_CONFIG_HOME/vantrel or
// $HOME/.config/vantrel.
struct ProfileLocation {
  std::string file;
  std::string app;
};
ProfileLocation ProfileFor(const char *argv0);

// The stored 8-byte password form from a file, decrypted; an empty result when the file is missing or
// shorter than 8 bytes. The caller wipes the text.
bool ReadPasswordFile(const std::string &path, std::string &clear);

// The bottom-left position of a dialog: centred, or with its button 1 under the pointer,
// then kept on the screen.
POINTL PlaceDialog(bool atCenter, SIZEL screen, SIZEL dialog, POINTL pointer, POINTL button, LONG buttonHeight);

}  // namespace glimra

#endif
