// Inside the graphics family: pixel surfaces, the handle tables and the objects behind HDC, HPS, HBITMAP,
// HPAL and HPOINTER. Everything here is used under GpiLock().
#ifndef GPICORE_H
#define GPICORE_H

#include <os2.h>

#include "pmgpiint.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pmgpi {

// One lock for all graphics state and the screen pixels (the same as ScreenLock()).
std::recursive_mutex &GpiLock();
using Guard = std::lock_guard<std::recursive_mutex>;

void SetError(ULONG err);

// ---- error numbers used by the graphics calls -----------------------------------------------------------------
enum : ULONG {
  ERR_INV_HPS = 0x207F,
  ERR_INV_HDC = 0x2080,
  ERR_INV_HBITMAP = 0x2081,
  ERR_INV_HPAL = 0x2082,
  ERR_INV_PARAMETER = 0x1062,
  ERR_NO_BITMAP_SELECTED = 0x2083,
  ERR_BITMAP_IS_SELECTED = 0x2084,
  ERR_INV_BITMAP_DIMENSION = 0x2085,
  ERR_INSUFFICIENT_MEMORY = 0x1063,
  ERR_INV_HPTR = 0x101b,
  ERR_NO_SCREEN = 0x2086,
};

// ---- surfaces -------------------------------------------------------------------------------------------------
// A pixel surface stored bottom-up (row 0 at the bottom), rows padded to 4 bytes.
struct Surface {
  LONG width = 0, height = 0;
  ULONG bits = 32;
  LONG stride = 0;
  BYTE *data = nullptr;
  // Colours of the index values for 1, 4 and 8 bits, 0x00RRGGBB.
  const ULONG *table = nullptr;
  ULONG tableSize = 0;

  BYTE *Row(LONG y) const { return data + static_cast<size_t>(y) * stride; }
};

LONG StrideFor(LONG width, ULONG bits);
bool ValidBitCount(ULONG bits);

// Pixel <-> 0x00RRGGBB.
ULONG ReadRGB(const Surface &s, LONG x, LONG y);
ULONG PixelFromRGB(const Surface &s, ULONG rgb);
ULONG ReadPixel(const Surface &s, LONG x, LONG y);
void WritePixel(const Surface &s, LONG x, LONG y, ULONG pixel);
// Nearest entry of a colour table.
ULONG NearestIndex(const ULONG *table, ULONG n, ULONG rgb);

// Integer rectangles (exclusive right/top).
inline bool Empty(const RECTL &r) { return r.xRight <= r.xLeft || r.yTop <= r.yBottom; }
RECTL Intersect(const RECTL &a, const RECTL &b);

// Copies or combines `w` x `h` pixels from (sx, sy) of src to (dx, dy) of dst; rectangles are already
// clipped to both surfaces. rop is a ternary raster operation with `pattern` as pattern pixel (in the
// destination format). Overlap within one surface is handled.
void BlitSurface(const Surface &dst, LONG dx, LONG dy, const Surface &src, LONG sx, LONG sy, LONG w, LONG h,
                 ULONG rop, ULONG pattern);
// Converts whole rows (first `width` pels) between formats through RGB; index formats use their tables.
void ConvertSurfaceRows(const Surface &from, LONG fromY, const Surface &to, LONG toY, LONG rows, LONG width);
// Applies a mix (FM_*) of `pixel` onto the destination pixel `d`.
ULONG MixPixel(LONG mix, ULONG pixel, ULONG d, ULONG bits);
void FillSurfaceRect(const Surface &s, const RECTL &r, ULONG pixel, LONG mix);

// ---- handle tables ------------------------------------------------------------------------------------------------
// Handles: kind in the top 4 bits, generation in the next 12, slot index in the low 16 (slot 0 unused), so a
// stale handle (slot reused) or one of another kind never resolves.
enum class Kind : ULONG { DC = 1, PS = 2, Bitmap = 3, Palette = 4, Pointer = 5 };

template <typename T>
class HandleTable {
public:
  explicit HandleTable(Kind kind) : kind_(static_cast<ULONG>(kind)) {}
  LHANDLE Add(std::unique_ptr<T> obj) {
    ULONG index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else {
      if (slots_.size() >= 0xFFFF) return 0;
      if (slots_.empty()) slots_.emplace_back();
      index = static_cast<ULONG>(slots_.size());
      slots_.emplace_back();
    }
    Slot &s = slots_[index];
    s.gen = (s.gen + 1) & 0xFFF;
    if (s.gen == 0) s.gen = 1;
    s.obj = std::move(obj);
    return (kind_ << 28) | (s.gen << 16) | index;
  }
  T *Get(LHANDLE h) const {
    if ((h >> 28) != kind_) return nullptr;
    ULONG index = h & 0xFFFF, gen = (h >> 16) & 0xFFF;
    if (index == 0 || index >= slots_.size()) return nullptr;
    const Slot &s = slots_[index];
    if (s.gen != gen || !s.obj) return nullptr;
    return s.obj.get();
  }
  bool Remove(LHANDLE h) {
    if (!Get(h)) return false;
    ULONG index = h & 0xFFFF;
    slots_[index].obj.reset();
    free_.push_back(index);
    return true;
  }
  template <typename F>
  void ForEach(F f) const {
    for (size_t i = 1; i < slots_.size(); ++i)
      if (slots_[i].obj) f((kind_ << 28) | (slots_[i].gen << 16) | static_cast<ULONG>(i), slots_[i].obj.get());
  }
  void Clear() {
    for (size_t i = 1; i < slots_.size(); ++i)
      if (slots_[i].obj) {
        slots_[i].obj.reset();
        free_.push_back(static_cast<ULONG>(i));
      }
  }

private:
  struct Slot {
    ULONG gen = 0;
    std::unique_ptr<T> obj;
  };
  ULONG kind_;
  std::vector<Slot> slots_;
  std::vector<ULONG> free_;
};

// ---- objects ----------------------------------------------------------------------------------------------------
struct Bitmap {
  // Screen areas copied into this bitmap (SRCCOPY, same format) but not yet moved: the pels still lie on
  // the screen, which has not been written since. Any write to the screen or use of the bitmap other than
  // reading its bits moves them first (MaterializeBitmap); a bits query takes them from the screen directly.
  struct Pending {
    RECTL dst;    // in the bitmap
    LONG sx, sy;  // lower-left corner on the screen
  };
  std::vector<Pending> pending;
  Surface surf;
  std::vector<BYTE> pixels;
  std::vector<ULONG> table;  // 256 (or 2 / 16) colours for index bitmaps
  HPS selectedIn = 0;
  SIZEL dimension{0, 0};
  bool dimensionSet = false;
  // A program writes the pels itself (Os2GfxAccessBitmap): copies into it are never deferred.
  bool direct = false;
};

struct Palette {
  std::vector<ULONG> entries;
  std::vector<HPS> selectedIn;
};

enum class DCKind { Memory, Window, Info, Screen };

struct DC {
  DCKind kind = DCKind::Memory;
  HWND hwnd = 0;
  HPS ps = 0;  // associated presentation space
};

struct Font {
  std::string file;     // font file
  LONG pixelSize = 13;  // em size in pels
  bool underscore = false;
  bool strikeout = false;
  LONG match = 0;
  std::string face;  // face name as asked for
  LONG points = 10;
};

enum class PSKind { Memory, Screen, Window };

struct PS {
  PSKind kind = PSKind::Memory;
  HDC hdc = 0;
  HWND hwnd = 0;
  bool cached = false;  // from WinGetScreenPS / CreateWindowPS
  ULONG options = 0;
  SIZEL size{0, 0};
  HBITMAP bitmap = 0;
  HPAL palette = 0;
  // attributes
  LONG color = CLR_DEFAULT;
  LONG backColor = CLR_DEFAULT;
  LONG mix = FM_DEFAULT;
  LONG backMix = BM_DEFAULT;
  bool rgbMode = false;
  std::vector<ULONG> logTable;  // logical colour table (index -> rgb); empty = the default 16 colours
  POINTL pos{0, 0};
  // fonts
  std::map<LONG, Font> fonts;
  LONG charSet = LCID_DEFAULT;
  Font defaultFont;
  bool hasDefaultFont = false;
  // area (GpiBeginArea .. GpiEndArea)
  bool inArea = false;
  ULONG areaOptions = 0;
  std::vector<std::vector<POINTL>> areaFigures;
  // window clip cache
  bool hasLimit = false;
  std::vector<RECTL> limit;
  uint64_t clipGen = ~0ull;
  POINTL origin{0, 0};
  std::vector<RECTL> clip;
  bool dead = false;  // the window went away
};

struct Pointer {
  LONG cx = 32, cy = 32;
  LONG xHot = 0, yHot = 0;
  bool isPointer = true;
  // Per pel, bottom-up: andMask/xorMask bits and the colour (0x00RRGGBB) where a colour image exists.
  std::vector<BYTE> andMask, xorMask;
  std::vector<ULONG> color;
  bool hasColor = false;
  HBITMAP hbmPointer = 0, hbmColor = 0;
  bool system = false;  // shared system pointer: never destroyed by callers
};

// The tables (under GpiLock()).
HandleTable<DC> &DCs();
HandleTable<PS> &PSs();
HandleTable<Bitmap> &Bitmaps();
HandleTable<Palette> &Palettes();
HandleTable<Pointer> &Pointers();

// The PS of a handle, or nullptr with ERR_INV_HPS set.
PS *GetPS(HPS hps);
// Gives an index bitmap selected into ps the colours of the PS's palette or logical colour table.
void ApplyPSColorsToBitmap(PS *ps);

// A bitmap header given by a caller (BITMAPINFOHEADER or the first cbFix bytes of BITMAPINFOHEADER2).
struct HeaderInfo {
  LONG cx = 0, cy = 0;
  ULONG planes = 1, bits = 0;
  bool oldForm = false;  // 12-byte header: RGB triples
  ULONG headerSize = 0;
};
// False for a header of an unknown size or an unsupported format.
bool ReadHeader(const void *p, HeaderInfo *h);
// Colour table of a bits-per-pel <= 8 image described by a header with its table after it.
void ReadTable(const void *p, const HeaderInfo &h, std::vector<ULONG> *out);

// Default colours of the 16 CLR_* indices and the system colours.
const ULONG *DefaultColors16();
// The default 256-entry palette of an 8-bit screen: the 16 standard colours, a 6x6x6 cube, greys.
void DefaultPalette256(ULONG *out);

// The resolved drawing target of a PS: surface, origin of PS coordinates on the surface and the clip
// rectangles in surface coordinates. False when the PS cannot draw (no bitmap, dead window, no screen).
struct Target {
  Surface surf;
  POINTL origin{0, 0};
  std::vector<RECTL> clip;
  bool screen = false;
  Bitmap *bitmap = nullptr;  // for memory targets
};
enum class Use { Write, Read, BlitTarget };
bool ResolveTarget(PS *ps, Target *t, Use use = Use::Write);
// Deferred screen copies (see Bitmap::Pending).
void MaterializeBitmap(Bitmap *bm);
void BeforeScreenWrite();
void DropPending(Bitmap *bm);
void AddPending(Bitmap *bm, const RECTL &dst, LONG sx, LONG sy);
// Colour attribute (index or RGB by the PS's mode; CLR_* / SYSCLR_* values) into 0x00RRGGBB.
ULONG ColorToRGB(PS *ps, LONG color, bool background);
// Fills the clip parts of a rectangle given in surface coordinates; reports screen changes.
void FillTargetRect(const Target &t, const RECTL &surfRect, ULONG pixel, LONG mix);
// The same in the halftone checkerboard: only the pels with (x + y) even.
void FillTargetHalftone(const Target &t, const RECTL &surfRect, ULONG pixel, LONG mix);
void SetTargetPel(const Target &t, LONG x, LONG y, ULONG pixel, LONG mix);
void NoteChanged(const Target &t, const RECTL &surfRect);

// Screen bitmap table (for surfaces of 8-bit bitmaps), pointer drawing, fonts.
Surface ScreenSurface();
bool DrawPointerAt(const Target &t, LONG x, LONG y, Pointer *p, ULONG fs);
// Fills p (shape, hotspot, masks, colours) from the bytes of a pointer or icon file; false when they are
// not one (ptrfile.cpp).
bool ReadPointerFile(const BYTE *data, ULONG size, Pointer *p);
void ResetPointers();
void ResetFonts();
void ResetPresParams();
void DropPresParams(HWND hwnd);
// Text (text.cpp).
const Font &CurrentFont(PS *ps);
LONG TextWidth(const Font &font, const char *s, LONG n);
void FontAscentDescent(const Font &font, LONG *asc, LONG *desc);
// halftone: only every other pel, in a checkerboard of the surface ((x + y) even), as for disabled text.
LONG DrawString(const Target &t, const Font &font, LONG x, LONG y, const char *s, LONG n, ULONG pixel, LONG mix,
                bool underscore, bool strikeout, bool halftone = false);
void DisplayScreenChanged(const RECTL &r);
void DisplayPointerChanged();

}  // namespace pmgpi

#endif
