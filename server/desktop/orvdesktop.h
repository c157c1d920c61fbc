// The server's access to the local PM screen. This declaration holds what the framebuffer copy calls;
// the desktop thread, capture and change hints join it.
#ifndef ORVDESKTOP_H
#define ORVDESKTOP_H

#include <stdint.h>

#include "pixelformat.h"
#include "rfbrect.h"

class omni_mutex;

class orvDesktop {
public:
  virtual ~orvDesktop() {}

  // Copies the screen description: width, height and pixel format (the caller fills in the name length).
  virtual void DescribeScreen(ServerInitRecord &info) = 0;
  // (bitsPerPixel / 8) x width x height of the current screen.
  virtual unsigned FrameBufferSize() = 0;
  // Copies the screen inside rect (which lies inside the screen) into buffer, laid out as the framebuffer copy.
  virtual void CaptureRect(const rfb::Rect &rect, uint8_t *buffer, unsigned bufferSize) = 0;
  // Draws the pointer into buffer.
  virtual void RenderPointer(uint8_t *buffer, unsigned bufferSize) = 0;
  // The current pointer rectangle.
  virtual rfb::Rect PointerRect() = 0;
  // The update lock: guards the framebuffer copy, shared by every client as its update lock; it counts
  // nested requests of its owner.
  virtual omni_mutex &UpdateLock() = 0;
};

#endif
