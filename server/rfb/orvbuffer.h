// The server's copy of the screen: a main buffer that captures land in and a back buffer holding what the
// clients have been told about; comparing the two finds what really changed.
//
// One per desktop, owned by it and deleted with it after the last client has gone. The desktop thread
// captures into it and compares; the update threads copy from its back buffer into their own client
// buffers. Every use of the two buffers and the pointer shape is under the desktop's update lock.
#ifndef ORVBUFFER_H
#define ORVBUFFER_H

#include <stdint.h>

#include "orvpointershape.h"
#include "pixelformat.h"
#include "rfbrect.h"
#include "rfbregion.h"

// What the framebuffer copy reads the screen through (the desktop, or a screen held in memory).
class orvScreenSource {
public:
  virtual ~orvScreenSource() = default;
  // The screen description: width, height and pixel format (the caller fills in the name length).
  virtual void DescribeScreen(ServerInitRecord &info) = 0;
  // (bitsPerPixel / 8) x width x height of the current screen.
  virtual unsigned FrameBufferSize() = 0;
  // Copies the screen inside rect (which lies inside the screen) into buffer, laid out as the framebuffer
  // copy: rows top-down, packed.
  virtual void CaptureRect(const rfb::Rect &rect, uint8_t *buffer, unsigned bufferSize) = 0;
  // Brings the pointer's state (shape and position) up to date; the framebuffer copy itself stays without
  // the pointer, which each client gets drawn into its own picture or draws itself.
  virtual void RenderPointer(uint8_t *buffer, unsigned bufferSize) = 0;
  // Where the pointer lies in the picture, clipped to the screen (read under the update lock).
  virtual rfb::Rect PointerRect() = 0;
  // The pointer's shape and position (read under the update lock); null when the screen has none.
  virtual const orvPointerState *Pointer() { return nullptr; }
};

class orvBuffer {
public:
  orvBuffer();
  virtual ~orvBuffer();

  // Stores the screen and sizes the buffers.
  virtual bool AttachScreen(orvScreenSource *screen);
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
  const orvPointerState *Pointer() { return m_screen ? m_screen->Pointer() : nullptr; }

  orvScreenSource *GetScreen() const { return m_screen; }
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
  orvScreenSource *m_screen;
};

#endif
