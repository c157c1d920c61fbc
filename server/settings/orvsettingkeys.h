// The keys of the profile application "Vantrel": one table, in the order the settings store loads them,
// says for every key its type and default, how the store loads, applies and saves it, where the server
// (or the log) holds its value and which control of the properties dialog shows it. The store
// (orvproperties.cpp) and the dialog (orvpropdlg.cpp) only walk the table.
#ifndef ORVSETTINGKEYS_H
#define ORVSETTINGKEYS_H

#include <os2.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

class orvServer;

struct orvSettingKey {
  enum Type { Int, Text, Binary };

  // What Load does with the key.
  enum Load {
    Direct,  // reads it and sets it in the server at once, before the cache is reset
    Cached,  // resets it to its default, reads it into the cache; ApplySettings sets it in the server
    Held,    // resets and reads it like Cached; the store itself uses the value (administrator flags)
    Startup  // does not read it: the start-up code does (the log keys)
  };

  // The control that shows the key in the properties dialog.
  enum Control {
    NoControl,
    Check,          // a check box
    CheckInverted,  // a check box that shows the value's opposite
    Radio,     // radio buttons control, control + 1, ... for the values 0, 1, ...; other values check the first
    Password,  // the hidden-text field with its placeholder
    DisplayNumber,  // the port as a display number (the port minus the base port)
    Minutes,        // seconds shown and taken as whole minutes
    Number,         // a decimal number
    Entry,          // a text; empty means none
    LogFile         // name, append and logging of the log file, applied together (SetFile, SetMode)
  };

  // How Load, ApplySettings, Save and the dialog treat the key beyond its columns.
  enum Flags {
    ManualPort = 1,        // applied and saved only while "AutoPortSelect" is 0 (in the dialog: its box clear)
    LoopbackOverrides = 2  // not read while the server is loopback-only: then on (integers) or none (texts)
  };

  // Where the value lives: the server's (or the log's) getter and setter of the key's type.
  struct Access {
    int32_t (*get)(orvServer &);
    void (*set)(orvServer &, int32_t);
    std::string (*getText)(orvServer &);
    void (*setText)(orvServer &, const char *);  // nullptr: no value
    void (*getBytes)(orvServer &, uint8_t *);
    void (*setBytes)(orvServer &, const uint8_t *);
  };

  const char *name;
  Type type;
  int32_t defaultValue;     // integers; a text's default is textDefault, the password's the empty one
  const char *textDefault;  // texts: the value when none is given (nullptr: none)
  Load load;
  int applyStep;     // the ApplySettings step that sets it (0: never)
  int offFirstStep;  // the step at which a 0 is set ahead of the others (0: never)
  bool saved;        // written by Save
  unsigned flags;
  Access access;
  int page;  // the dialog page (0 General, 1 Update handling, 2 Advanced, 3 Misc); -1: none
  USHORT control;
  Control kind;
  int limit;    // the control's text limit (0: none)
  int chars;    // the characters read from the control on OK
  int buttons;  // radio buttons: how many

  // Builders for the rows of the table.
  static constexpr orvSettingKey Make(const char *name, Type type, int32_t value, Load load) {
    return orvSettingKey{name, type, value, nullptr, load, 0, 0, false, 0, Access{}, -1, 0, NoControl, 0, 0, 0};
  }
  constexpr orvSettingKey Applied(int step, int offFirst = 0) const {
    orvSettingKey k = *this;
    k.applyStep = step;
    k.offFirstStep = offFirst;
    return k;
  }
  constexpr orvSettingKey Saved() const {
    orvSettingKey k = *this;
    k.saved = true;
    return k;
  }
  constexpr orvSettingKey With(unsigned f) const {
    orvSettingKey k = *this;
    k.flags |= f;
    return k;
  }
  constexpr orvSettingKey TextDefault(const char *text) const {
    orvSettingKey k = *this;
    k.textDefault = text;
    return k;
  }
  constexpr orvSettingKey In(Access a) const {
    orvSettingKey k = *this;
    k.access = a;
    return k;
  }
  constexpr orvSettingKey Shown(int onPage, USHORT id, Control how, int textLimit = 0, int readChars = 0) const {
    orvSettingKey k = *this;
    k.page = onPage;
    k.control = id;
    k.kind = how;
    k.limit = textLimit;
    k.chars = readChars ? readChars : textLimit;
    return k;
  }
  constexpr orvSettingKey Buttons(int count) const {
    orvSettingKey k = *this;
    k.buttons = count;
    return k;
  }
};

// The table, in the order Load reads the keys.
extern const orvSettingKey kSettingKeys[];
extern const size_t kSettingKeyCount;

// The key of that name (compared exactly: "AllowProperties" is not "AllowProperties   "), or nullptr.
const orvSettingKey *FindSettingKey(const char *name);

#endif
