// The framebuffer copy: buffers, capture of hinted areas and change detection in 32 x 32 blocks.
#include "orvbuffer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "orvlog.h"

orvBuffer::orvBuffer()
    : m_mainbuff(nullptr),
      m_freemainbuff(false),
      m_bytesPerRow(0),
      m_backbuff(nullptr),
      m_backbuffsize(0),
      m_screen(nullptr) {
  memset(&m_scrinfo, 0, sizeof(m_scrinfo));
}

orvBuffer::~orvBuffer() {
  if (m_freemainbuff) free(m_mainbuff);
  m_mainbuff = nullptr;
  free(m_backbuff);
  m_backbuff = nullptr;
  m_backbuffsize = 0;
}

bool orvBuffer::AttachScreen(orvScreenSource *screen) {
  m_screen = screen;
  return PrepareBuffers();
}

bool orvBuffer::PrepareBuffers() {
  if (!m_screen) return false;
  m_screen->DescribeScreen(m_scrinfo);
  m_bytesPerRow = m_scrinfo.framebufferWidth * m_scrinfo.format.bitsPerPixel / 8;

  const unsigned size = m_screen->FrameBufferSize();
  if (m_backbuffsize != size || !m_freemainbuff) {
    orvlog.Print(9, "orvbuffer : request local buffer[%d]\n", (int)size);
    if (m_freemainbuff) free(m_mainbuff);
    m_mainbuff = nullptr;
    free(m_backbuff);
    m_backbuff = nullptr;
    m_backbuffsize = 0;
    m_freemainbuff = true;
    m_mainbuff = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
    if (!m_mainbuff) {
      orvlog.Print(0, "orvbuffer : unable to allocate main buffer[%d]\n", (int)size);
      return false;
    }
    m_backbuff = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
    if (!m_backbuff) {
      orvlog.Print(0, "orvbuffer : unable to allocate back buffer[%d]\n", (int)size);
      return false;
    }
    m_backbuffsize = size;
  }
  orvlog.Print(9, "orvbuffer : local buffer=%d\n", (int)m_backbuffsize);
  return true;
}

rfb::Rect orvBuffer::ScreenRect() {
  return rfb::Rect(0, 0, m_scrinfo.framebufferWidth, m_scrinfo.framebufferHeight);
}

PixelFormat orvBuffer::LocalFormat() { return m_scrinfo.format; }

rfb::Rect orvBuffer::ClipToBuffers(const rfb::Rect &rect) {
  const uint64_t need = (uint64_t)m_bytesPerRow * m_scrinfo.framebufferHeight;
  if (!m_mainbuff || !m_backbuff || need > m_backbuffsize) return rfb::Rect();
  rfb::Rect r = rect.intersect(ScreenRect());
  return r.is_empty() ? rfb::Rect() : r;
}

void orvBuffer::DetectChanges(rfb::Region &changed, const rfb::Region &toCheck) {
  std::vector<rfb::Rect> rects;
  if (!toCheck.ListRects(rects, true, true)) return;
  for (const rfb::Rect &r : rects) DetectChangesInRect(changed, r);
}

void orvBuffer::DetectChangesInRect(rfb::Region &changed, const rfb::Rect &in) {
  rfb::Rect rect = ClipToBuffers(in);
  if (rect.is_empty()) return;
  const int bpp = m_scrinfo.format.bitsPerPixel / 8;
  if (bpp == 1)
    rect.left &= ~3;
  else if (bpp == 2)
    rect.left &= ~1;
  if (bpp < 1) return;

  // Rows are compared across the whole width of the rectangle first, which costs about what one memcmp of
  // the area costs; only a row that differs is looked at block by block. A block found changed is copied
  // into the back buffer at once from that row down, so later rows of the band see it as equal.
  const size_t stride = (size_t)m_bytesPerRow;
  const size_t spanBytes = (size_t)rect.width() * bpp;
  const int columns = (rect.width() + 31) / 32;
  std::vector<uint8_t> marked((size_t)columns);
  for (int y = rect.top; y < rect.bottom; y += 32) {
    const int blockBottom = std::min(y + 32, rect.bottom);
    std::fill(marked.begin(), marked.end(), 0);
    bool any = false;
    for (int row = y; row < blockBottom; row++) {
      const size_t rowOffset = (size_t)row * stride + (size_t)rect.left * bpp;
      if (memcmp(m_mainbuff + rowOffset, m_backbuff + rowOffset, spanBytes) == 0) continue;
      for (int c = 0; c < columns; c++) {
        if (marked[c]) continue;
        const int x = rect.left + 32 * c;
        const size_t bytes = (size_t)(std::min(x + 32, rect.right) - x) * bpp;
        const size_t offset = (size_t)row * stride + (size_t)x * bpp;
        if (memcmp(m_mainbuff + offset, m_backbuff + offset, bytes) == 0) continue;
        marked[c] = 1;
        any = true;
        for (size_t o = offset; o < (size_t)blockBottom * stride; o += stride)
          memcpy(m_backbuff + o, m_mainbuff + o, bytes);
      }
    }
    if (!any) continue;
    // Changed blocks that follow each other in a band are added as one rectangle.
    for (int c = 0; c < columns; c++) {
      if (!marked[c]) continue;
      int e = c;
      while (e + 1 < columns && marked[e + 1]) e++;
      const int right = std::min(rect.left + 32 * (e + 1), rect.right);
      changed = changed.Union(rfb::Region(rect.left + 32 * c, y, right, blockBottom));
      c = e;
    }
  }
}

void orvBuffer::CaptureRegion(const rfb::Region &region) {
  std::vector<rfb::Rect> rects;
  if (!region.ListRects(rects, true, true) || !m_screen) return;
  auto capture = [this](const rfb::Rect &r) {
    rfb::Rect c = ClipToBuffers(r);
    if (!c.is_empty()) m_screen->CaptureRect(c, m_mainbuff, m_backbuffsize);
  };
  rfb::Rect acc(0, 0, 0, 0);
  for (const rfb::Rect &r : rects) {
    if (r.top > acc.bottom) {
      if (!acc.is_empty()) capture(acc);
      acc = r;
    } else {
      acc.left = std::min(acc.left, r.left);
      acc.top = std::min(acc.top, r.top);
      acc.right = std::max(acc.right, r.right);
      acc.bottom = std::max(acc.bottom, r.bottom);
    }
  }
  if (!acc.is_empty()) capture(acc);
}

void orvBuffer::ShiftRect(const rfb::Rect &destIn, const rfb::Point &delta) {
  // Both the destination and its source must lie inside the screen.
  rfb::Rect dest = ClipToBuffers(destIn);
  dest = dest.intersect(ScreenRect().translate(delta));
  if (dest.is_empty()) return;
  const rfb::Rect src = dest.translate(-delta);
  const int bpp = m_scrinfo.format.bitsPerPixel / 8;
  const size_t stride = (size_t)m_bytesPerRow;
  const size_t lineBytes = (size_t)dest.width() * bpp;
  const int rows = dest.height();
  uint8_t *d = m_backbuff + (size_t)dest.top * stride + (size_t)dest.left * bpp;
  const uint8_t *s = m_backbuff + (size_t)src.top * stride + (size_t)src.left * bpp;
  if (dest.top < src.top) {
    for (int i = 0; i < rows; i++) memmove(d + i * stride, s + i * stride, lineBytes);
  } else {
    for (int i = rows - 1; i >= 0; i--) memmove(d + i * stride, s + i * stride, lineBytes);
  }
}

void orvBuffer::CapturePointer() {
  if (m_screen && m_mainbuff) m_screen->RenderPointer(m_mainbuff, m_backbuffsize);
}

rfb::Rect orvBuffer::PointerRect() { return m_screen ? m_screen->PointerRect() : rfb::Rect(); }
