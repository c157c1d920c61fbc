// The browser viewer's files under /web/, answered by the HTTP server: "/web/" is the page, "/web" is sent
// there, every other path is looked up in the generated file table. Unlike the applet files these answers
// carry a content type, without which a browser refuses to run a JavaScript module.
#ifndef ORVWEBSERVE_H
#define ORVWEBSERVE_H

#include "orvsocket.h"

// Whether the path belongs to the browser viewer.
bool orvIsWebPath(const char *path);

// Sends the answer for a browser viewer path. False when the path names no file (the caller answers "not
// found") or the file cannot be read; true once an answer was sent or attempted.
bool orvSendWebFile(OrvSocket *socket, const char *path);

#endif
