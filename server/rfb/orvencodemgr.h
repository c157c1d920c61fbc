// Per-client encoding: the current encoder, the client's private copy of the back buffer and the output
// buffer that one encoded rectangle is written to.
//
// One per client, inside the orvClient. Its encoder (ZRLE keeps its compression stream across updates),
// client buffer and back buffer belong to that client's update thread while it sends; the protocol
// thread changes encoding or format only while updates are disabled. Nothing in it is shared with
// another client.
#ifndef ORVENCODEMGR_H
#define ORVENCODEMGR_H

#include <stdint.h>

#include <functional>

#include "orvencoder.h"
#include "pixelformat.h"
#include "rfbrect.h"
#include "rfbregion.h"

class orvBuffer;

class orvEncodeMgr {
public:
  orvEncodeMgr();
  virtual ~orvEncodeMgr();

  // Binds the framebuffer copy, sizes the client buffers and fills the client back buffer from it.
  virtual void AttachBuffer(orvBuffer *buffer);
  virtual bool PrepareClientBuffers();
  // Replaces the encoder by the one for an RFB encoding number (0, 2, 4, 5, 7, 16).
  virtual bool SelectEncoding(int encoding);
  // The Tight options the client listed: JPEG quality level 0-9 (-1: no JPEG) and compression level 0-9
  // (-1: the default). They apply to the current Tight encoder and to one selected later.
  void SetTightOptions(int quality, int compression);
  // Frees the encoders and both client buffers at the end of a connection (caller holds the update
  // lock; nothing encodes afterwards).
  void ReleaseBuffers();
  // True for the encoding numbers this build has an encoder for.
  static bool Supported(int encoding);
  virtual bool SetClientFormat(const PixelFormat &format);
  // Palette data for a colour-map client: count entries of blue, green, red, unused.
  virtual bool GetPalette(uint8_t *entries, unsigned count);
  // Encodes rect of the client back buffer into the client buffer; returns the bytes to send, 0 on failure.
  virtual unsigned EncodeRect(const rfb::Rect &rect);
  // True while rectangles go out raw in the local format: their pixels are then rows of the client back
  // buffer as they lie, sent after RawRectHeader without passing through the client buffer.
  bool SendsBackBufferRows() const;
  // The 12-byte raw rectangle header of rect at dest; false for a rectangle outside the framebuffer.
  bool RawRectHeader(const rfb::Rect &rect, uint8_t *dest) const;
  // Copies the region from the framebuffer copy's back buffer into the client back buffer.
  virtual void RefreshClientBackBuffer(const rfb::Region &region);
  // After a screen-mode change: resizes the buffers and gives the encoder the new local format.
  virtual bool RefreshLocalFormat();

  // Number of RFB rectangles EncodeRect writes for rect (0 with no encoder).
  unsigned RectCount(const rfb::Rect &rect);
  orvEncoder *GetEncoder() const { return m_encoder; }
  uint8_t *ClientBuffer() const { return m_clientbuff; }
  unsigned ClientBufferSize() const { return m_clientbuffsize; }
  uint8_t *ClientBackBuffer() const { return m_clientbackbuff; }
  // Changes whenever the client back buffer is allocated anew (its contents are then undefined).
  unsigned BackBufferGeneration() const { return m_backgeneration; }
  unsigned ClientBackBufferSize() const { return m_clientbackbuffsize; }
  const PixelFormat &ClientFormat() const { return m_clientformat; }
  bool ClientFormatSet() const { return m_clientformatset; }
  const ServerInitRecord &ScreenInfo() const { return m_scrinfo; }
  orvBuffer *GetBuffer() const { return m_buffer; }

  orvEncodeMgr(const orvEncodeMgr &) = delete;
  orvEncodeMgr &operator=(const orvEncodeMgr &) = delete;

protected:
  // Creates the encoder for a number other than ZRLE; null for an unknown number.
  orvEncoder *CreateEncoder(int encoding);
  // Creates the kept ZRLE encoder on first use; null when it cannot.
  orvEncoder *ZRLEEncoder();

  uint8_t *m_clientbuff;
  unsigned m_clientbuffsize;
  uint8_t *m_clientbackbuff;
  unsigned m_clientbackbuffsize;
  PixelFormat m_clientformat;
  bool m_clientformatset;
  ServerInitRecord m_scrinfo;
  orvEncoder *m_encoder;
  orvEncoder *m_zrleencoder;
  orvBuffer *m_buffer;
  unsigned m_backgeneration;
  int m_encoding;  // the encoding number selected, -1 before
  int m_tightquality;
  int m_tightcompression;
};

// Sends the 256-entry SetColourMapEntries message for a colour-map client through write (an exact write of
// length bytes, false on failure). No palette is not an error: it returns true without sending. False only
// when a write failed.
bool SendColourMap(orvEncodeMgr &mgr, const std::function<bool(const uint8_t *data, unsigned length)> &write);

#endif
