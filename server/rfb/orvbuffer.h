// The server's copy of the screen: a main buffer that captures land in and a back buffer holding what the
// clients have been told about; comparing the two finds what really changed.
//
// One per desktop, owned by it and deleted with it after the last client has gone. The desktop thread
// captures into it and compares; the update threads copy from its back buffer into their own client
// buffers. Every use of the two buffers and the pointer shape is under the desktop's update lock.
#ifndef ORVBUFFER_H
#define ORVBUFFER_H

#include <stdint.h>

#include "pixelformat.h"
#include "rfbrect.h"
#include "rfbregion.h"

class orvDesktop;

class orvBuffer {
public:
  orvBuffer();
  virtual ~orvBuffer();

  // Stores the desktop and sizes the buffers.
  virtual bool AttachDesktop(orvDesktop *desktop);
  // (Re)allocates both buffers, zeroed, when the screen buffer size changed.
  virtual bool PrepareBuffers();
  // (0, 0, width, height) of the current screen.
  virtual rfb::Rect ScreenRect();
  virtual PixelFormat LocalFormat();
  // Adds to changed every 32 x 32 block of the region that differs between main and back buffer, and
  // brings the back buffer up to date over those blocks.
  virtual void DetectChanges(rfb::Region &changed, const rfb::Region &toCheck);
  virtual void DetectChangesInRect(rfb::Region &changed, const rfb::Rect &rect);
  // Captures the screen over the region into the main buffer, merged into few rectangles.
  virtual void CaptureRegion(const rfb::Region &region);
  // Moves back-buffer pixels from dest translated by -delta to dest.
  virtual void ShiftRect(const rfb::Rect &dest, const rfb::Point &delta);
  virtual void CapturePointer();
  virtual rfb::Rect PointerRect();

  orvDesktop *GetDesktop() const { return m_desktop; }
  const ServerInitRecord &ScreenInfo() const { return m_scrinfo; }
  uint8_t *MainBuffer() const { return m_mainbuff; }
  uint8_t *BackBuffer() const { return m_backbuff; }
  unsigned BackBufferSize() const { return m_backbuffsize; }
  int BytesPerRow() const { return m_bytesPerRow; }

  orvBuffer(const orvBuffer &) = delete;
  orvBuffer &operator=(const orvBuffer &) = delete;

protected:
  // The rectangle clipped to the screen and, when the buffers are too small for the screen, empty.
  rfb::Rect ClipToBuffers(const rfb::Rect &rect);

  uint8_t *m_mainbuff;
  bool m_freemainbuff;
  int m_bytesPerRow;
  ServerInitRecord m_scrinfo;
  uint8_t *m_backbuff;
  unsigned m_backbuffsize;
  orvDesktop *m_desktop;
};

#endif
