// Geometry of Glimra's window: the maximum frame for a framebuffer, the frame chosen at setup, the scroll
// offsets and scroll bars as the client is sized and scrolled, and maximizing. PM coordinates throughout
// (bottom-left origin); the vertical offset is the distance from the framebuffer's bottom edge to the bottom
// of the shown area.
#ifndef GLIMRALAYOUT_H
#define GLIMRALAYOUT_H

#include <os2.h>

#include <stdint.h>

namespace glimra {

struct FrameMetrics {
  LONG screenW, screenH, titleH, borderW, borderH;
};

struct FrameRect {
  LONG x, y, cx, cy;
};

struct ScrollBarState {
  bool enabled;
  LONG visible, total, pos, last;
};

struct ViewGeometry {
  FrameMetrics m = {};
  LONG fbW = 0, fbH = 0;
  LONG maxW = 0, maxH = 0;  // the frame that shows the whole framebuffer
  LONG clientW = 0, clientH = 0;
  LONG hOffset = 0, vOffset = 0;
  bool restored = false;

  // Window setup for a W x H framebuffer; stored is the session's geometry as saved (framebuffer size,
  // frame position and size, offsets). Returns the frame's position and size.
  FrameRect Setup(LONG w, LONG h, const int32_t stored[8]);
  // The client's new size; keeps the top of the shown area in place and the offsets in range.
  void Resize(LONG w, LONG h);
  ScrollBarState Horizontal() const;
  ScrollBarState Vertical() const;
  // A scroll command (SB_*) with the slider position; true when the offset changed.
  bool Scroll(bool horizontal, int command, LONG slider);
  // Turns a maximize into a move and size to the maximum frame, keeping the top edge (frame at x, y, cx, cy).
  FrameRect Maximized(const FrameRect &current) const;
  // Cuts a size request to the maximum; a frame whose left edge stayed moves right by the excess.
  FrameRect LimitSize(const FrameRect &request, const FrameRect &current) const;
  // The bitmap position shown at the client's window point (x, y).
  POINTL BitmapPoint(LONG x, LONG y) const { return POINTL{x + hOffset, y + vOffset}; }
};

}  // namespace glimra

#endif
