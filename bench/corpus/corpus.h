// The benchmarks' content, made here from code: a desktop of flat-colour windows with text, the same kind of
// desktop over a photograph-like wallpaper, a page of text that scrolls by one line per frame, a 640 x 360
// video area whose every pixel changes from frame to frame, a full-screen photograph, and the emulated
// workstation's own demo desktop as it draws itself (captured at bench time by bench-workstation-capture,
// which must lie beside the benchmark). Frames are painted in full into a screen of the local format; each
// frame says which area differs from the one before.
#ifndef BENCH_CORPUS_H
#define BENCH_CORPUS_H

#include <string>
#include <vector>

#include "rfbrect.h"
#include "refpixels.h"

namespace corpus {

enum Item { desktop, photoDesktop, scrollText, video, photo, workstation, itemCount };

const char *Name(Item item);
// Frames a benchmark cycles through: 1 for still content.
int Frames(Item item);
// Paints frame k (0 <= k < Frames) of the item into s, which is at least 640 x 480; false (with a message
// on standard error) when the item cannot be made here.
bool Paint(Item item, int k, Screen &s);
// Where frame k differs from frame k - 1 (k = 0: the whole screen).
rfb::Rect Changed(Item item, int k, const Screen &s);

// A photograph-like picture: smooth colour fields, shaded objects with hard edges, fine texture and sensor
// noise. (x0, y0) shifts the scene, seed its grain.
void PaintPhotograph(Screen &s, int x, int y, int w, int h, int x0, int y0, unsigned seed);

}  // namespace corpus

#endif
