// Text: FreeType with the DejaVu fonts. PM face names map to DejaVu faces, sizes are points at 96 dpi;
// glyphs are rendered in monochrome (hinted), so text is crisp on palette screens too.
#include "gpicore.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>

namespace pmgpi {

static const char *kFontDir = "/usr/share/fonts/truetype/dejavu/";

namespace {
struct FontCache {
  FT_Library lib = nullptr;
  bool failed = false;
  std::map<std::string, FT_Face> faces;  // by file
  // Registry of realized fonts for lMatch numbers: index + 1.
  std::vector<Font> matches;
};

FontCache &Cache() {
  static FontCache c;
  return c;
}

std::string Lower(const std::string &s) {
  std::string r = s;
  for (char &c : r) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return r;
}

// The DejaVu file for a PM face name and selection flags.
std::string FileFor(const std::string &faceName, bool bold, bool italic) {
  std::string f = Lower(faceName);
  bool mono = f.find("courier") != std::string::npos || f.find("mono") != std::string::npos ||
              f.find("vio") != std::string::npos || f.find("fixed") != std::string::npos;
  bool serif = !mono &&
               (f.find("tms") != std::string::npos || f.find("times") != std::string::npos ||
                f.find("roman") != std::string::npos || f.find("serif") != std::string::npos) &&
               f.find("sans") == std::string::npos;
  if (f.find("bold") != std::string::npos) bold = true;
  if (f.find("italic") != std::string::npos || f.find("oblique") != std::string::npos) italic = true;
  std::string base = mono ? "DejaVuSansMono" : serif ? "DejaVuSerif" : "DejaVuSans";
  std::string style;
  if (bold && italic) style = serif ? "-BoldItalic" : "-BoldOblique";
  else if (bold) style = "-Bold";
  else if (italic) style = serif ? "-Italic" : "-Oblique";
  return std::string(kFontDir) + base + style + ".ttf";
}

LONG PixelsForPoints(LONG points) { return std::max<LONG>(1, (points * 96 + 36) / 72); }

FT_Face Load(const Font &font) {
  FontCache &c = Cache();
  if (c.failed) return nullptr;
  if (!c.lib && FT_Init_FreeType(&c.lib)) {
    c.failed = true;
    return nullptr;
  }
  auto it = c.faces.find(font.file);
  FT_Face face = nullptr;
  if (it != c.faces.end()) {
    face = it->second;
  } else {
    if (FT_New_Face(c.lib, font.file.c_str(), 0, &face)) {
      // Fall back to the plain sans face.
      std::string plain = std::string(kFontDir) + "DejaVuSans.ttf";
      if (font.file == plain || FT_New_Face(c.lib, plain.c_str(), 0, &face)) return nullptr;
    }
    c.faces[font.file] = face;
  }
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(std::clamp<LONG>(font.pixelSize, 1, 400)));
  return face;
}

LONG RegisterMatch(const Font &f) {
  FontCache &c = Cache();
  for (size_t i = 0; i < c.matches.size(); ++i)
    if (c.matches[i].file == f.file && c.matches[i].pixelSize == f.pixelSize) return static_cast<LONG>(i + 1);
  c.matches.push_back(f);
  return static_cast<LONG>(c.matches.size());
}

Font MakeFont(const std::string &face, LONG points, bool bold, bool italic) {
  Font f;
  f.face = face;
  f.points = points;
  f.pixelSize = PixelsForPoints(points);
  f.file = FileFor(face, bold, italic);
  f.match = RegisterMatch(f);
  return f;
}

// Characters: bytes of code page 850, the PS's code page; a valid UTF-8 sequence is taken as one character,
// so texts written in UTF-8 show too.
const uint16_t kCp850[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C,
    0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6,
    0x00A7, 0x00F7, 0x00B8, 0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// The character at s[*i] (at most n bytes); advances *i.
FT_ULong NextChar(const char *s, LONG n, LONG *i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len && *i + len <= n) {
    FT_ULong cp = c & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len && ok; ++k) {
      unsigned char d = static_cast<unsigned char>(s[*i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms and surrogates are not UTF-8: take the bytes as code page 850.
    static const FT_ULong kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) {
      *i += len;
      return cp;
    }
  }
  ++*i;
  return kCp850[c - 0x80];
}

struct Metrics {
  LONG ascender, descender, height;
};

Metrics MetricsOf(FT_Face face) {
  Metrics m;
  m.ascender = static_cast<LONG>((face->size->metrics.ascender + 63) >> 6);
  m.descender = static_cast<LONG>((-face->size->metrics.descender + 63) >> 6);
  m.height = m.ascender + m.descender;
  return m;
}
}  // namespace

void ResetFonts() {
  // Faces stay loaded between workstation starts; only the realized-font numbers are kept too, so a lMatch
  // handed out stays meaningful.
}

// The font a PS draws with now.
const Font &CurrentFont(PS *ps) {
  if (ps->charSet != LCID_DEFAULT) {
    auto it = ps->fonts.find(ps->charSet);
    if (it != ps->fonts.end()) return it->second;
  }
  if (!ps->hasDefaultFont) {
    ps->defaultFont = MakeFont("System Proportional", 10, false, false);
    ps->hasDefaultFont = true;
  }
  return ps->defaultFont;
}

// Advance width of a string in pels.
LONG TextWidth(const Font &font, const char *s, LONG n) {
  FT_Face face = Load(font);
  if (!face) return n * font.pixelSize / 2;
  LONG w = 0;
  for (LONG i = 0; i < n;) {
    FT_ULong ch = NextChar(s, n, &i);
    if (FT_Load_Char(face, ch, FT_LOAD_DEFAULT | FT_LOAD_TARGET_MONO)) continue;
    w += static_cast<LONG>((face->glyph->advance.x + 32) >> 6);
  }
  return w;
}

void FontAscentDescent(const Font &font, LONG *asc, LONG *desc) {
  FT_Face face = Load(font);
  if (!face) {
    *asc = font.pixelSize;
    *desc = font.pixelSize / 4;
    return;
  }
  Metrics m = MetricsOf(face);
  *asc = m.ascender;
  *desc = m.descender;
}

// Draws a string with its baseline starting at surface point (x, y); returns the advance.
LONG DrawString(const Target &t, const Font &font, LONG x, LONG y, const char *s, LONG n, ULONG pixel, LONG mix,
                bool underscore, bool strikeout, bool halftone) {
  FT_Face face = Load(font);
  if (!face) return 0;
  LONG penX = x;
  RECTL changed{x, y, x, y};
  for (LONG i = 0; i < n;) {
    FT_ULong ch = NextChar(s, n, &i);
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO)) continue;
    FT_GlyphSlot g = face->glyph;
    if (g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO || g->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
      LONG gx = penX + g->bitmap_left, gyTop = y + g->bitmap_top;
      for (unsigned row = 0; row < g->bitmap.rows; ++row) {
        const unsigned char *line = g->bitmap.buffer + static_cast<ptrdiff_t>(row) * g->bitmap.pitch;
        LONG py = gyTop - 1 - static_cast<LONG>(row);
        for (unsigned col = 0; col < g->bitmap.width; ++col) {
          bool on = g->bitmap.pixel_mode == FT_PIXEL_MODE_MONO ? ((line[col >> 3] >> (7 - (col & 7))) & 1)
                                                               : line[col] >= 128;
          if (!on) continue;
          LONG px = gx + static_cast<LONG>(col);
          if (halftone && ((px + py) & 1)) continue;
          for (const RECTL &c : t.clip)
            if (px >= c.xLeft && px < c.xRight && py >= c.yBottom && py < c.yTop) {
              WritePixel(t.surf, px, py,
                         (mix == FM_DEFAULT || mix == FM_OVERPAINT)
                             ? pixel
                             : MixPixel(mix, pixel, ReadPixel(t.surf, px, py), t.surf.bits));
              break;
            }
        }
      }
      changed.yTop = std::max(changed.yTop, gyTop);
      changed.yBottom = std::min(changed.yBottom, gyTop - static_cast<LONG>(g->bitmap.rows));
    }
    penX += static_cast<LONG>((g->advance.x + 32) >> 6);
  }
  Metrics m = MetricsOf(face);
  LONG thick = std::max<LONG>(1, font.pixelSize / 14);
  auto drawLine = [&](const RECTL &line) {
    if (halftone) FillTargetHalftone(t, line, pixel, mix);
    else
      for (const RECTL &c : t.clip) FillSurfaceRect(t.surf, Intersect(line, c), pixel, mix);
  };
  if (underscore) {
    LONG uy = y - std::max<LONG>(1, m.descender / 2);
    drawLine(RECTL{x, uy - thick + 1, penX, uy + 1});
    changed.yBottom = std::min(changed.yBottom, uy - thick + 1);
  }
  if (strikeout) {
    LONG sy = y + m.ascender / 3;
    drawLine(RECTL{x, sy, penX, sy + thick});
  }
  changed.xRight = penX;
  if (t.screen) {
    changed.yBottom = y - m.descender - thick;
    changed.yTop = y + m.ascender + 1;
    for (const RECTL &c : t.clip) NoteChanged(t, Intersect(changed, c));
  }
  return penX - x;
}

void FillFontMetrics(const Font &font, FONTMETRICS *fm) {
  std::memset(fm, 0, sizeof *fm);
  FT_Face face = Load(font);
  std::string fam = face && face->family_name ? face->family_name : "DejaVu Sans";
  std::snprintf(fm->szFamilyname, FACESIZE, "%s", fam.c_str());
  std::snprintf(fm->szFacename, FACESIZE, "%s", font.face.c_str());
  fm->usCodePage = 850;
  LONG asc = font.pixelSize, desc = font.pixelSize / 4;
  if (face) {
    Metrics m = MetricsOf(face);
    asc = m.ascender;
    desc = m.descender;
  }
  fm->lEmHeight = font.pixelSize;
  fm->lXHeight = font.pixelSize / 2;
  fm->lMaxAscender = asc;
  fm->lMaxDescender = desc;
  fm->lLowerCaseAscent = asc;
  fm->lLowerCaseDescent = desc;
  fm->lInternalLeading = std::max<LONG>(0, asc + desc - font.pixelSize);
  fm->lExternalLeading = 0;
  fm->lAveCharWidth = face ? std::max<LONG>(1, TextWidth(font, "x", 1)) : font.pixelSize / 2;
  fm->lMaxCharInc = face ? static_cast<LONG>((face->size->metrics.max_advance + 63) >> 6) : font.pixelSize;
  fm->lEmInc = font.pixelSize;
  fm->lMaxBaselineExt = asc + desc;
  fm->usWeightClass = font.file.find("Bold") != std::string::npos ? 7 : 5;
  fm->usWidthClass = 5;
  fm->sXDeviceRes = fm->sYDeviceRes = 96;
  fm->sFirstChar = 1;
  fm->sLastChar = 254;
  fm->sDefaultChar = '?' - 1;
  fm->sBreakChar = ' ' - 1;
  fm->sNominalPointSize = static_cast<SHORT>(font.points * 10);
  fm->sMinimumPointSize = fm->sMaximumPointSize = fm->sNominalPointSize;
  fm->fsType = font.file.find("Mono") != std::string::npos ? FATTR_TYPE_FIXED : 0;
  fm->fsSelection = static_cast<USHORT>((font.underscore ? FATTR_SEL_UNDERSCORE : 0) |
                                        (font.strikeout ? FATTR_SEL_STRIKEOUT : 0));
  fm->lUnderscoreSize = std::max<LONG>(1, font.pixelSize / 14);
  fm->lUnderscorePosition = std::max<LONG>(1, desc / 2);
  fm->lStrikeoutSize = fm->lUnderscoreSize;
  fm->lStrikeoutPosition = asc / 3;
  fm->lMatch = font.match;
}

Font FontFromNameSize(const char *nameSize, bool *ok) {
  LONG points = 10;
  std::string face;
  *ok = ParseFontNameSize(nameSize, &points, &face);
  if (!*ok) return MakeFont("System Proportional", 10, false, false);
  // "Helv Bold" style suffixes, as presentation parameters write them.
  return MakeFont(face, std::min<LONG>(points, 200), false, false);
}

}  // namespace pmgpi

using namespace pmgpi;

extern "C" {

LONG APIENTRY GpiCreateLogFont(HPS hps, PSTR8 pName, LONG lLcid, PFATTRS fa) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps || !fa || lLcid < 1 || lLcid > 254) {
    SetError(ps ? ERR_INV_PARAMETER : ERR_INV_HPS);
    return GPI_ERROR;
  }
  char name[FACESIZE + 1];
  std::memcpy(name, fa->szFacename, FACESIZE);
  name[FACESIZE] = 0;
  bool bold = (fa->fsSelection & FATTR_SEL_BOLD) != 0, italic = (fa->fsSelection & FATTR_SEL_ITALIC) != 0;
  Font f;
  LONG result = FONT_MATCH;
  FontCache &c = Cache();
  if (fa->lMatch > 0 && static_cast<size_t>(fa->lMatch) <= c.matches.size()) {
    f = c.matches[static_cast<size_t>(fa->lMatch - 1)];
    if (name[0]) f.face = name;
  } else {
    LONG points = 10;
    if (fa->lMaxBaselineExt > 0) {
      // Image-font request by pel height: the em size that gives about this line height.
      f = MakeFont(name[0] ? name : "System Proportional", 10, bold, italic);
      f.pixelSize = std::clamp<LONG>(fa->lMaxBaselineExt * 100 / 117, 1, 400);
      f.points = (f.pixelSize * 72 + 48) / 96;
      f.match = RegisterMatch(f);
    } else {
      f = MakeFont(name[0] ? name : "System Proportional", points, bold, italic);
      if (!name[0]) result = FONT_DEFAULT;
    }
  }
  f.underscore = (fa->fsSelection & FATTR_SEL_UNDERSCORE) != 0;
  f.strikeout = (fa->fsSelection & FATTR_SEL_STRIKEOUT) != 0;
  ps->fonts[lLcid] = f;
  return result;
}

BOOL APIENTRY GpiDeleteSetId(HPS hps, LONG lLcid) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps) return FALSE;
  if (lLcid == LCID_ALL) {
    ps->fonts.clear();
    ps->charSet = LCID_DEFAULT;
    return TRUE;
  }
  if (!ps->fonts.erase(lLcid)) return FALSE;
  if (ps->charSet == lLcid) ps->charSet = LCID_DEFAULT;
  return TRUE;
}

BOOL APIENTRY GpiSetCharSet(HPS hps, LONG lcid) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps) return FALSE;
  if (lcid != LCID_DEFAULT && !ps->fonts.count(lcid)) {
    SetError(ERR_INV_PARAMETER);
    return FALSE;
  }
  ps->charSet = lcid;
  return TRUE;
}

LONG APIENTRY GpiQueryCharSet(HPS hps) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  return ps ? ps->charSet : GPI_ALTERROR;
}

BOOL APIENTRY GpiQueryFontMetrics(HPS hps, LONG len, PFONTMETRICS pfm) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps || !pfm || len < 0) return FALSE;
  FONTMETRICS fm;
  FillFontMetrics(CurrentFont(ps), &fm);
  std::memcpy(pfm, &fm, std::min<size_t>(static_cast<size_t>(len), sizeof fm));
  return TRUE;
}

BOOL APIENTRY GpiSetFontNameSize(HPS hps, PCSZ psz) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps) return FALSE;
  bool ok;
  Font f = FontFromNameSize(psz, &ok);
  if (!ok) return FALSE;
  ps->defaultFont = f;
  ps->hasDefaultFont = true;
  ps->charSet = LCID_DEFAULT;
  return TRUE;
}

LONG APIENTRY GpiCharStringAt(HPS hps, PPOINTL pptl, LONG lCount, PCH pch) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps || !pptl || lCount < 0 || (lCount && !pch)) return GPI_ERROR;
  ps->pos = *pptl;
  Target t;
  if (!ResolveTarget(ps, &t)) return GPI_ERROR;
  const Font &f = CurrentFont(ps);
  ULONG pixel = PixelFromRGB(t.surf, ColorToRGB(ps, ps->color, false));
  LONG w = DrawString(t, f, std::clamp<LONG>(pptl->x, -0x1FFFFFFF, 0x1FFFFFFF) + t.origin.x,
                      std::clamp<LONG>(pptl->y, -0x1FFFFFFF, 0x1FFFFFFF) + t.origin.y, pch, lCount, pixel, ps->mix,
                      f.underscore, f.strikeout);
  ps->pos.x += w;
  return GPI_OK;
}

LONG APIENTRY GpiCharString(HPS hps, LONG lCount, PCH pch) {
  POINTL p;
  {
    Guard g(GpiLock());
    PS *ps = PSs().Get(hps);
    if (!ps) return GPI_ERROR;
    p = ps->pos;
  }
  return GpiCharStringAt(hps, &p, lCount, pch);
}

BOOL APIENTRY GpiQueryTextBox(HPS hps, LONG lCount1, PCH pch, LONG lCount2, PPOINTL aptl) {
  Guard g(GpiLock());
  PS *ps = PSs().Get(hps);
  if (!ps || lCount1 < 0 || (lCount1 && !pch) || lCount2 < 0 || (lCount2 && !aptl)) return FALSE;
  const Font &f = CurrentFont(ps);
  LONG asc, desc;
  FontAscentDescent(f, &asc, &desc);
  LONG w = TextWidth(f, pch, lCount1);
  POINTL box[TXTBOX_COUNT] = {{0, asc}, {0, -desc}, {w, asc}, {w, -desc}, {w, 0}};
  for (LONG i = 0; i < lCount2 && i < TXTBOX_COUNT; ++i) aptl[i] = box[i];
  return TRUE;
}

}  // extern "C"
