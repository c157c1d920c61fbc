// The settings store: every persistent server setting lives in the user profile under the application
// "Vantrel". orvProperties reads the keys, applies them to the server and writes them back when the user
// confirms the properties dialog; it also enforces what an empty password allows. The keys themselves are
// the table of orvsettingkeys.h.
#ifndef ORVPROPERTIES_H
#define ORVPROPERTIES_H

#define INCL_WIN
#include <os2.h>
#include <stdint.h>

#include <vector>

#include "orvkeys.h"

class orvServer;

// Integer value of a key of "Vantrel", or the default when the key is absent.
int ReadIntSetting(const char *key, int defaultValue);
// A new heap copy (free with free()) of the key's text, or nullptr when it is absent or empty.
char *ReadTextSetting(const char *key);

// The queue of the program's main thread: "telling the program to quit" posts WM_QUIT there. Set by the
// start-up code; while it is unset, the queue of the calling thread is used.
void SetMainQueue(HMQ hmq);
HMQ MainQueue();
void QuitProgram();

class orvProperties {
public:
  // Dialog and control identifiers of the properties notebook.
  enum { DialogId = 21, NotebookId = 22, FirstPageId = 23, PageCount = 4 };

  orvProperties();
  virtual ~orvProperties();

  // Stores the server, loads the settings and applies the empty-password rules.
  virtual BOOL Init(orvServer *server);
  // Opens the properties dialog (modally) when show is true.
  virtual void Show(BOOL show);
  // Reads every key and applies it to the server.
  virtual void Load();
  // Pushes the cached preferences into the server.
  virtual void ApplySettings();
  // Writes the server's live state and the log state to the profile.
  virtual void Save();

  orvServer *Server() const { return server; }
  BOOL AllowProperties() const { return Value(ORV_KEY_ALLOWPROPERTIES); }
  BOOL AllowShutdown() const { return Value("AllowShutdown"); }
  BOOL AllowEditClients() const { return Value("AllowEditClients"); }
  BOOL DialogVisible() const { return dialogVisible; }

  // The properties dialog while it is open (for the tray and for tests), else 0.
  static HWND OpenDialog();

private:
  friend struct orvPropertiesDialog;

  void ResetCache();
  BOOL PasswordIsEmpty();
  void ErrorBox(const char *text);
  // The cached value of a Cached or Held key of the table.
  int32_t Value(const char *key) const;

  orvServer *server;
  int32_t resultValid;
  int32_t dialogVisible;
  std::vector<int32_t> values;  // by the keys' places in the table
  uint8_t password[8];          // the one binary key
  HWND pages[PageCount];        // the notebook's pages while the dialog is open
};

#endif
