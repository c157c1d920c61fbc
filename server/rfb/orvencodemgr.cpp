// The per-client encode manager.
#include "orvencodemgr.h"

#include <stdlib.h>
#include <string.h>

#include <new>
#include <vector>

#include "orvbuffer.h"
#include "orvlog.h"
#include "rfbwire.h"

#include "orvencodecorre.h"
#include "orvencodehext.h"
#include "orvencoderre.h"
#include "orvencodetight.h"
#include "orvencodezrle.h"
#include "streams.h"

orvEncodeMgr::orvEncodeMgr()
    : m_clientbuff(nullptr),
      m_clientbuffsize(0),
      m_clientbackbuff(nullptr),
      m_clientbackbuffsize(0),
      m_clientformatset(false),
      m_encoder(nullptr),
      m_zrleencoder(nullptr),
      m_buffer(nullptr),
      m_backgeneration(0),
      m_encoding(-1),
      m_tightquality(orvEncodeTight::kNoJpeg),
      m_tightcompression(-1) {
  memset(&m_clientformat, 0, sizeof(m_clientformat));
  memset(&m_scrinfo, 0, sizeof(m_scrinfo));
}

orvEncodeMgr::~orvEncodeMgr() { ReleaseBuffers(); }

void orvEncodeMgr::ReleaseBuffers() {
  if (m_zrleencoder && m_zrleencoder != m_encoder) delete m_zrleencoder;
  m_zrleencoder = nullptr;
  delete m_encoder;
  m_encoder = nullptr;
  free(m_clientbuff);
  m_clientbuff = nullptr;
  m_clientbuffsize = 0;
  free(m_clientbackbuff);
  m_clientbackbuff = nullptr;
  m_clientbackbuffsize = 0;
  m_backgeneration++;
}

void orvEncodeMgr::AttachBuffer(orvBuffer *buffer) {
  m_buffer = buffer;
  PrepareClientBuffers();
  RefreshClientBackBuffer(rfb::Region(0, 0, m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight));
}

bool orvEncodeMgr::PrepareClientBuffers() {
  if (!m_buffer || !m_buffer->GetScreen()) {
    orvlog.Print(8, "orvEncodeMgr : no framebuffer copy attached\n");
    return false;
  }
  m_scrinfo = m_buffer->ScreenInfo();
  if (!m_clientformatset) {
    m_clientformat = m_scrinfo.format;
    m_clientformatset = true;
  }
  if (!m_encoder && !SelectEncoding(orvEncodingRaw)) return false;

  const unsigned n = m_encoder->OutputBufferSize(m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight);
  if (n != m_clientbuffsize) {
    orvlog.Print(9, "orvEncodeMgr : request client buffer[%u]\n", n);
    free(m_clientbuff);
    m_clientbuff = nullptr;
    m_clientbuffsize = 0;
    m_clientbuff = static_cast<uint8_t *>(calloc(n ? n : 1, 1));
    if (!m_clientbuff) {
      orvlog.Print(0, "orvEncodeMgr : unable to allocate client buffer[%u]\n", n);
      return false;
    }
    m_clientbuffsize = n;
  }

  const unsigned m = m_buffer->BackBufferSize();
  if (m != m_clientbackbuffsize) {
    orvlog.Print(9, "orvEncodeMgr : request client back buffer[%u]\n", m);
    free(m_clientbackbuff);
    m_clientbackbuff = nullptr;
    m_clientbackbuffsize = 0;
    m_backgeneration++;
    m_clientbackbuff = static_cast<uint8_t *>(calloc(m ? m : 1, 1));
    if (!m_clientbackbuff) {
      orvlog.Print(0, "orvEncodeMgr : unable to allocate client back buffer[%u]\n", m);
      return false;
    }
    m_clientbackbuffsize = m;
  }
  orvlog.Print(9, "orvEncodeMgr : remote buffer=%u\n", m_clientbuffsize);
  return true;
}

orvEncoder *orvEncodeMgr::CreateEncoder(int encoding) {
  try {
    switch (encoding) {
      case orvEncodingRaw:
        orvlog.Print(9, "orvEncodeMgr : raw encoder requested\n");
        return new orvEncoder;
      case orvEncodingRRE:
        orvlog.Print(9, "orvEncodeMgr : RRE encoder requested\n");
        return new orvEncodeRRE;
      case orvEncodingCoRRE:
        orvlog.Print(9, "orvEncodeMgr : CoRRE encoder requested\n");
        return new orvEncodeCoRRE;
      case orvEncodingHextile:
        orvlog.Print(9, "orvEncodeMgr : Hextile encoder requested\n");
        return new orvEncodeHexT;
      case orvEncodingTight: {
        orvlog.Print(9, "orvEncodeMgr : Tight encoder requested\n");
        orvEncodeTight *tight = new orvEncodeTight;
        tight->SetOptions(m_tightquality, m_tightcompression);
        return tight;
      }
      default:
        orvlog.Print(0, "orvEncodeMgr : unknown encoder requested\n");
        return nullptr;
    }
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

orvEncoder *orvEncodeMgr::ZRLEEncoder() {
  orvlog.Print(9, "orvEncodeMgr : ZRLE encoder requested\n");
  if (!m_zrleencoder) {
    try {
      m_zrleencoder = new orvEncodeZRLE;
    } catch (const stream::Exception &e) {
      orvlog.Print(0, "orvEncodeMgr : ZRLE error:%s\n", e.Text());
      return nullptr;
    } catch (const std::bad_alloc &) {
      return nullptr;
    }
  }
  return m_zrleencoder;
}

bool orvEncodeMgr::Supported(int encoding) {
  switch (encoding) {
    case orvEncodingRaw:
    case orvEncodingRRE:
    case orvEncodingCoRRE:
    case orvEncodingHextile:
    case orvEncodingTight:
    case orvEncodingZRLE:
      return true;
    default:
      return false;
  }
}

bool orvEncodeMgr::SelectEncoding(int encoding) {
  if (m_encoder && m_encoder != m_zrleencoder) delete m_encoder;
  m_encoder = nullptr;
  m_encoding = -1;

  orvEncoder *encoder = encoding == orvEncodingZRLE ? ZRLEEncoder() : CreateEncoder(encoding);
  if (!encoder) return false;
  m_encoder = encoder;
  m_encoding = encoding;
  m_encoder->Reset();
  m_encoder->ApplyLocalFormat(m_scrinfo.format, m_scrinfo.framebufferWidth);
  if (m_clientformatset && !m_encoder->ApplyRemoteFormat(m_clientformat)) {
    orvlog.Print(0, "orvEncodeMgr : client pixel format is not supported\n");
    return false;
  }
  return PrepareClientBuffers();
}

void orvEncodeMgr::SetTightOptions(int quality, int compression) {
  m_tightquality = quality;
  m_tightcompression = compression;
  if (orvEncodeTight *tight = dynamic_cast<orvEncodeTight *>(m_encoder)) tight->SetOptions(quality, compression);
}

bool orvEncodeMgr::SetClientFormat(const PixelFormat &format) {
  orvlog.Print(9, "orvEncodeMgr : SetClientFormat called\n");
  m_clientformat = format;
  m_clientformatset = true;
  if (m_encoder && !m_encoder->ApplyRemoteFormat(format)) return false;
  return PrepareClientBuffers();
}

bool orvEncodeMgr::GetPalette(uint8_t *entries, unsigned count) {
  if (!m_encoder) {
    orvlog.Print(8, "orvEncodeMgr : GetPalette called but no encoder set\n");
    return false;
  }
  return m_encoder->FillRemotePalette(entries, count);
}

unsigned orvEncodeMgr::RectCount(const rfb::Rect &rect) {
  if (!m_encoder) return 0;
  // The pixels are those EncodeRect reads: only a rectangle inside the back buffer's screen is counted on
  // them (EncodeRect refuses any other).
  const rfb::Rect screen(0, 0, m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight);
  const uint64_t need =
      (uint64_t)m_scrinfo.framebufferWidth * m_scrinfo.framebufferHeight * (m_scrinfo.format.bitsPerPixel / 8);
  if (m_clientbackbuff && need <= m_clientbackbuffsize && rect.enclosed_by(screen) && rect.left >= 0 &&
      rect.top >= 0)
    return m_encoder->RectCountOn(m_clientbackbuff, rect);
  return m_encoder->RectCount(rect);
}

unsigned orvEncodeMgr::EncodeRect(const rfb::Rect &rect) {
  if (!m_clientbackbuff) {
    orvlog.Print(0, "no client back-buffer available in EncodeRect\n");
    return 0;
  }
  // The rectangle indexes the client back buffer: it must lie inside the screen that buffer holds.
  const rfb::Rect screen(0, 0, m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight);
  const uint64_t need =
      (uint64_t)m_scrinfo.framebufferWidth * m_scrinfo.framebufferHeight * (m_scrinfo.format.bitsPerPixel / 8);
  if (!m_encoder || !m_encoder->CanTranslate()) {
    orvlog.Print(0, "orvEncodeMgr : no usable pixel format in EncodeRect\n");
    return 0;
  }
  if (!m_clientbuff || !rect.enclosed_by(screen) || rect.left < 0 || rect.top < 0 || need > m_clientbackbuffsize) {
    orvlog.Print(8, "orvEncodeMgr : rectangle outside the framebuffer in EncodeRect\n");
    return 0;
  }
  return m_encoder->EncodeRect(m_clientbackbuff, m_clientbuff, rect);
}

bool orvEncodeMgr::SendsBackBufferRows() const {
  return m_encoding == orvEncodingRaw && m_encoder && m_encoder->SameAsLocal() && m_clientbackbuff &&
         (uint64_t)m_scrinfo.framebufferWidth * m_scrinfo.framebufferHeight * (m_scrinfo.format.bitsPerPixel / 8) <=
             m_clientbackbuffsize;
}

bool orvEncodeMgr::RawRectHeader(const rfb::Rect &rect, uint8_t *dest) const {
  const rfb::Rect screen(0, 0, m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight);
  if (rect.is_empty() || !rect.enclosed_by(screen) || rect.left < 0 || rect.top < 0) return false;
  orvWriteRectHeader(dest, rect.left, rect.top, rect.width(), rect.height(), orvEncodingRaw);
  return true;
}

void orvEncodeMgr::RefreshClientBackBuffer(const rfb::Region &region) {
  std::vector<rfb::Rect> rects;
  if (!region.ListRects(rects, true, true)) return;
  if (!m_clientbackbuff) {
    orvlog.Print(0, "no client back-buffer available\n");
    return;
  }
  if (!m_buffer || !m_buffer->BackBuffer()) return;
  const int bpp = m_scrinfo.format.bitsPerPixel / 8;
  const size_t stride = (size_t)m_scrinfo.framebufferWidth * bpp;
  const uint64_t need = (uint64_t)stride * m_scrinfo.framebufferHeight;
  if (need > m_clientbackbuffsize || need > m_buffer->BackBufferSize()) return;
  const rfb::Rect screen(0, 0, m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight);
  const uint8_t *src = m_buffer->BackBuffer();
  for (const rfb::Rect &in : rects) {
    const rfb::Rect r = in.intersect(screen);
    if (r.is_empty()) continue;
    const size_t bytes = (size_t)r.width() * bpp;
    for (int y = r.top; y < r.bottom; y++) {
      const size_t offset = (size_t)y * stride + (size_t)r.left * bpp;
      memcpy(m_clientbackbuff + offset, src + offset, bytes);
    }
  }
}

bool orvEncodeMgr::RefreshLocalFormat() {
  if (!m_encoder) return true;
  if (!PrepareClientBuffers()) return false;
  return m_encoder->ApplyLocalFormat(m_scrinfo.format, m_scrinfo.framebufferWidth);
}

bool SendColourMap(orvEncodeMgr &mgr, const std::function<bool(const uint8_t *, unsigned)> &write) {
  const unsigned count = 256;
  uint8_t *entries = static_cast<uint8_t *>(malloc(count * 4));
  if (!entries) return true;
  if (!mgr.GetPalette(entries, count)) {
    free(entries);
    return true;
  }
  // Type, padding, first colour 0, count.
  uint8_t header[6] = {rfbwire::msgSetColourMapEntries, 0, 0, 0};
  rfbwire::Put16(header + 4, count);
  bool ok = write(header, sizeof(header));
  for (unsigned i = 0; ok && i < count; i++) {
    const uint8_t *e = entries + 4 * i;  // blue, green, red, unused
    const uint8_t rgb[6] = {e[2], 0, e[1], 0, e[0], 0};
    ok = write(rgb, sizeof(rgb));
  }
  free(entries);
  return ok;
}
