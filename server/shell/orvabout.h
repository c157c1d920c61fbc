// The About box and its web-link lines, which open their address in the workstation's browser.
#ifndef ORVABOUT_H
#define ORVABOUT_H

#define INCL_WIN
#include <os2.h>

// Dialog procedure of the About box (dialog 20); run by the service window.
MRESULT EXPENTRY AboutDialogProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Makes a web link of a static text control: underlined blue text, the link pointer over the text, and a
// click on the text starts the browser with the control's text as its parameter.
void MakeLink(HWND control);

// The browser the links start (empty when none was found), looked up at the first link made.
const char *LinkBrowserPath();
// Forgets the browser found, so that the next link looks it up again (for tests).
void ResetLinkBrowser();

#endif
