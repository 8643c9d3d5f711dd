// fonts.h - the wizard's eight fonts, baked once at start-up from arial.ttf
// and arialbd.ttf with one fixed set of code points.
//
// A font file is looked for in the Windows font folder first, then in the
// assets folder beside the program (on disk or in a mounted data package,
// through the file-loading hooks of vfs.h). A font that is found nowhere
// becomes raylib's default font; such a font is never unloaded.
//
// Main thread only, after InitWindow and UiInstallFileLoading, before CloseWindow.
#pragma once

#include "platform/limits.h"

#include <raylib.h>

#define UI_FONT_CODEPOINT_COUNT 164

// Printable ASCII (U+0020..U+007E), U+00B7, U+2022, U+2014, U+00A9, then
// U+00C0..U+00FF, then U+2026 (the ellipsis), in that order.
extern const int UiFontCodepoints[UI_FONT_CODEPOINT_COUNT];

// The page fonts (LoadUiFont) and the widget fonts (LoadWidgetFont), sizes
// in logical units; each is baked at its size times UiScale (ui/scale.h)
// and drawn at its size in logical units, texel for pixel.
extern Font FontSmall;      // arial.ttf 12, point
extern Font FontSmallBold;  // arialbd.ttf 12, point
extern Font FontBody;       // arial.ttf 13, point
extern Font FontBodyBold;   // arialbd.ttf 13, point
extern Font FontHeading;    // arialbd.ttf 16, point
extern Font FontDisplay;    // arialbd.ttf 40, bilinear
extern Font FontWidget;     // arial.ttf 11, point
extern Font FontWidgetBold; // arialbd.ttf 11, point

// A page font: "C:/Windows/Fonts/<file>" (the Windows font folder), then
// "<application directory>assets/<file>". The first place that exists and
// bakes into a texture wins, its texture filtered with TEXTURE_FILTER_POINT
// (pointFilter) or TEXTURE_FILTER_BILINEAR. None: GetFontDefault, silently.
Font LoadUiFont(const char *fileName, int size, bool pointFilter);

// A widget font: the same two places, then
// "/usr/share/fonts/truetype/msttcorefonts/<file>". None: GetFontDefault and
// the warning "VELM: <file> not found - falling back to the default font".
Font LoadWidgetFont(const char *fileName, int size, bool pointFilter);

// FontWidget and FontWidgetBold.
void LoadWidgetFonts(void);
void UnloadWidgetFonts(void);

// The six page fonts, in the order of the list above.
void LoadPageFonts(void);
void UnloadPageFonts(void);

// Releases a font unless it did not load or is the default font; a font of
// the shared atlas releases its glyphs only.
void UnloadUiFont(Font font);

// The one texture every loaded font draws from once PackFontAtlas ran, or
// id 0.
extern Texture2D FontAtlas;

// Moves the glyphs of the eight fonts (those that did not fall back to the
// default font) into one texture with a white block, and makes that block
// raylib's shapes texture (SetShapesTexture): texts and shapes then share a
// texture, and raylib draws a frame in one batch instead of one per change.
// After LoadWidgetFonts and LoadPageFonts; false when no font takes part.
bool PackFontAtlas(void);
// After the fonts are released, before CloseWindow: the atlas goes and the
// shapes draw with raylib's own white texel again.
void UnloadFontAtlas(void);

// A TrueType file whose table directory, character maps and glyph index
// all lie inside its bytes, with the tables the baker reads; the check that
// keeps a damaged or cut file away from the baker.
bool FontFileLooksSound(const unsigned char *data, int dataSize);

// What became of the fonts' package (velm_assets.vpak): mounted with both
// font files sound; nowhere (neither beside the program nor in the current
// folder); or beside the program but not mountable, or mounted with a font
// file that does not read back or is not a sound font.
typedef enum { UI_FONT_PACKAGE_SOUND, UI_FONT_PACKAGE_MISSING, UI_FONT_PACKAGE_DAMAGED } UiFontPackageState;

typedef struct UiFontPackage {
    UiFontPackageState state;
    // The program's folder, where the package belongs: Windows form, no
    // trailing separator.
    char folder[WORK_PATH_SIZE];
} UiFontPackage;

// Checks the package the standard mount found (mounting the standard
// packages first if that has not run; when none of that name is mounted,
// the one beside the program is mounted now if it can be). Reads both font
// entries of a mounted one through. Main thread, after UiInstallFileLoading.
UiFontPackage UiCheckFontPackage(void);

// Whether font is raylib's default font (compared by texture id).
bool IsDefaultFont(Font font);

// The size a font is drawn at, in logical units: its baked size over
// UiScale (the size it was asked for, but for the rounding of the bake
// under a scale that is not whole), or the default font's own.
float UiFontSize(const Font *font);
// The same for FontWidget and FontWidgetBold, which draw at 11 when they
// fell back to the default font.
float UiWidgetFontSize(const Font *font);
