// The message box of a command process on a headless screen: told on standard error and answered at once
// with its default button. Marking a process lasts as long as it runs, so the boxes run in a child.
#include "wmtest.h"

#include <stdio.h>
#include <unistd.h>

namespace {

void ShowBoxesAndCheck() {
  Os2EmuStop();
  if (!Os2EmuCommandProcess() || !Os2EmuStart()) _exit(2);
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  struct Case {
    const char *caption, *text;
    ULONG style;
    ULONG answer;
    const char *told;
  } cases[] = {
      {"Caption", "Text", MB_OK | MB_ERROR, MBID_OK, "Caption: Text [OK]\n"},
      {"Q", "Save?", MB_YESNOCANCEL | MB_DEFBUTTON2, MBID_NO, "Q: Save? [Yes] [No] [Cancel] -> No\n"},
      {"Q", "Go?", MB_YESNO | MB_DEFBUTTON3, MBID_YES, "Q: Go? [Yes] [No] -> Yes\n"},          // no third button
      {"H", "Look", MB_OK | MB_HELP | MB_DEFBUTTON2, MBID_OK, "H: Look [OK] [Help] -> OK\n"},  // Help closes none
      {"", "two\r\nlines\x1b[2J\n", MB_ENTERCANCEL, MBID_ENTER, "two\n  lines?[2J [Enter] [Cancel] -> Enter\n"},
  };
  int failures = 0;
  for (const Case &c : cases) {
    FILE *capture = tmpfile();
    const int saved = dup(2);
    fflush(stderr);
    dup2(fileno(capture), 2);
    const ULONG answer = WinMessageBox(HWND_DESKTOP, HWND_DESKTOP, c.text, c.caption, 10001, c.style);
    const bool noWindow = WinWindowFromID(HWND_DESKTOP, 10001) == 0;
    dup2(saved, 2);
    close(saved);
    char told[256] = "";
    rewind(capture);
    size_t n = fread(told, 1, sizeof(told) - 1, capture);
    told[n] = '\0';
    fclose(capture);
    if (answer != c.answer || std::string(told) != c.told || !noWindow) {
      fprintf(stderr, "box \"%s\": answer %lu (want %lu), told \"%s\" (want \"%s\")%s\n", c.text,
              (unsigned long)answer, (unsigned long)c.answer, told, c.told, noWindow ? "" : ", a window stays");
      failures++;
    }
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  Os2EmuStop();
  _exit(failures ? 1 : 0);
}

}  // namespace

TEST(CommandProcessBox, ToldOnStandardErrorAndAnsweredWithTheDefaultButton) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShowBoxesAndCheck(), testing::ExitedWithCode(0), "");
}
