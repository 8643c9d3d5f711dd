// fonts.cpp - see fonts.h.
#include "ui/fonts.h"

#include "engine/folder_text.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "ui/scale.h"
#include "vfs/vfs.h"
#include "platform/limits.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>

const int UiFontCodepoints[UI_FONT_CODEPOINT_COUNT] = {
    // U+0020..U+007E
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30,
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41,
    0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52,
    0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x5C, 0x5D, 0x5E, 0x5F, 0x60, 0x61, 0x62, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x73, 0x74,
    0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E,
    // middle dot, bullet (the text field's mask), em dash, copyright sign
    0xB7, 0x2022, 0x2014, 0xA9,
    // U+00C0..U+00FF
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1,
    0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2,
    0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
    // the ellipsis in the middle of a shortened path (ui/text_fit.h)
    0x2026};

Font FontSmall;
Font FontSmallBold;
Font FontBody;
Font FontBodyBold;
Font FontHeading;
Font FontDisplay;
Font FontWidget;
Font FontWidgetBold;
Texture2D FontAtlas;

static uint32_t Be16(const unsigned char *p) { return (uint32_t)p[0] << 8 | p[1]; }
static uint32_t Be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// One table of the font's directory (whose records were checked against the
// file's length already); false when the font has none of that tag.
static bool FindTable(const unsigned char *data, const char *tag, uint64_t *offset, uint64_t *length) {
    uint32_t count = Be16(data + 4);
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *record = data + 12 + 16 * (uint64_t)i;
        if (memcmp(record, tag, 4) != 0) continue;
        *offset = Be32(record + 8);
        *length = Be32(record + 12);
        return true;
    }
    return false;
}

bool FontFileLooksSound(const unsigned char *data, int dataSize) {
    if (data == nullptr || dataSize < 12) return false;
    uint64_t size = (uint64_t)dataSize;
    uint32_t version = Be32(data);
    if (version != 0x00010000u && version != 0x74727565u) return false; // TrueType outlines only
    uint32_t count = Be16(data + 4);
    if (count == 0 || 12 + 16 * (uint64_t)count > size) return false;
    // Every table inside the file.
    for (uint32_t i = 0; i < count; i++) {
        const unsigned char *record = data + 12 + 16 * (uint64_t)i;
        if ((uint64_t)Be32(record + 8) + Be32(record + 12) > size) return false;
    }
    uint64_t cmap, cmapLength, head, headLength, hhea, hheaLength, hmtx, hmtxLength, maxp, maxpLength, loca,
        locaLength, glyf, glyfLength;
    if (!FindTable(data, "cmap", &cmap, &cmapLength) || !FindTable(data, "head", &head, &headLength) ||
        !FindTable(data, "hhea", &hhea, &hheaLength) || !FindTable(data, "hmtx", &hmtx, &hmtxLength) ||
        !FindTable(data, "maxp", &maxp, &maxpLength) || !FindTable(data, "loca", &loca, &locaLength) ||
        !FindTable(data, "glyf", &glyf, &glyfLength))
        return false;
    if (headLength < 54 || hheaLength < 36 || maxpLength < 6 || cmapLength < 4) return false;
    // The character maps: each record and each map's header inside cmap.
    uint32_t maps = Be16(data + cmap + 2);
    if (4 + 8 * (uint64_t)maps > cmapLength) return false;
    for (uint32_t i = 0; i < maps; i++) {
        uint64_t at = Be32(data + cmap + 4 + 8 * (uint64_t)i + 4);
        if (at + 4 > cmapLength) return false;
    }
    // Glyph locations: the whole index inside loca, every glyph inside glyf.
    uint32_t glyphs = Be16(data + maxp + 4);
    uint32_t metrics = Be16(data + hhea + 34);
    if (4 * (uint64_t)metrics > hmtxLength || metrics > glyphs) return false;
    bool longOffsets = Be16(data + head + 50) != 0;
    uint64_t entry = longOffsets ? 4 : 2;
    if (((uint64_t)glyphs + 1) * entry > locaLength) return false;
    uint64_t previous = 0;
    for (uint32_t g = 0; g <= glyphs; g++) {
        const unsigned char *p = data + loca + entry * g;
        uint64_t at = longOffsets ? Be32(p) : 2 * (uint64_t)Be16(p);
        if (at < previous || at > glyfLength) return false;
        previous = at;
    }
    return true;
}

// The pixel size a font of size logical units is baked at.
static int BakedSize(int size) { return (int)floorf((float)size * UiScale + 0.5f); }

// Bakes the font at path when the path exists, holds a sound TrueType font
// and yields a texture, at size times UiScale. The file is read once,
// through the file hooks.
static bool TryLoadFont(const char *path, int size, bool pointFilter, Font *font) {
    if (!VfsFileExists(path)) return false;
    int dataSize = 0;
    unsigned char *data = LoadFileData(path, &dataSize);
    if (data == nullptr) return false;
    // The font baker trusts the file's tables: a damaged file is refused here.
    if (!FontFileLooksSound(data, dataSize)) {
        UnloadFileData(data);
        return false;
    }
    int codepoints[UI_FONT_CODEPOINT_COUNT];
    memcpy(codepoints, UiFontCodepoints, sizeof codepoints);
    Font loaded =
        LoadFontFromMemory(".ttf", data, dataSize, BakedSize(size), codepoints, UI_FONT_CODEPOINT_COUNT);
    UnloadFileData(data);
    // raylib hands back its default font for a file it cannot parse: that is
    // no font from this place either.
    if (loaded.texture.id == 0 || IsDefaultFont(loaded)) return false;
    SetTextureFilter(loaded.texture, pointFilter ? TEXTURE_FILTER_POINT : TEXTURE_FILTER_BILINEAR);
    *font = loaded;
    return true;
}

// The Windows font folder joined with fileName, into a buffer of capacity bytes.
static bool WindowsFontPath(char *path, size_t capacity, const char *fileName) {
    char folder[WORK_PATH_SIZE];
    if (PlatformGetFontFolder(folder, sizeof folder) == 0) return false;
    return JoinPath(path, (int)capacity, folder, fileName);
}

// "<application directory>assets/<file>"
static bool AssetFontPath(char *path, size_t capacity, const char *fileName) {
    int n = snprintf(path, capacity, "%sassets/%s", GetApplicationDirectory(), fileName);
    return n >= 0 && (size_t)n < capacity;
}

Font LoadUiFont(const char *fileName, int size, bool pointFilter) {
    Font font;
    char windowsPath[256];
    if (WindowsFontPath(windowsPath, sizeof windowsPath, fileName) &&
        TryLoadFont(windowsPath, size, pointFilter, &font))
        return font;
    char assetPath[WORK_PATH_SIZE];
    if (AssetFontPath(assetPath, sizeof assetPath, fileName) &&
        TryLoadFont(assetPath, size, pointFilter, &font))
        return font;
    return GetFontDefault();
}

Font LoadWidgetFont(const char *fileName, int size, bool pointFilter) {
    Font font;
    char path[WORK_PATH_SIZE];
    if (WindowsFontPath(path, sizeof path, fileName) && TryLoadFont(path, size, pointFilter, &font))
        return font;
    if (AssetFontPath(path, sizeof path, fileName) && TryLoadFont(path, size, pointFilter, &font))
        return font;
    if (JoinPath(path, (int)sizeof path, "/usr/share/fonts/truetype/msttcorefonts/", fileName) &&
        TryLoadFont(path, size, pointFilter, &font))
        return font;
    TraceLog(LOG_WARNING, "VELM: %s not found - falling back to the default font", fileName);
    return GetFontDefault();
}

void LoadWidgetFonts(void) {
    FontWidget = LoadWidgetFont("arial.ttf", 11, true);
    FontWidgetBold = LoadWidgetFont("arialbd.ttf", 11, true);
}

void UnloadWidgetFonts(void) {
    UnloadUiFont(FontWidget);
    UnloadUiFont(FontWidgetBold);
}

void LoadPageFonts(void) {
    FontSmall = LoadUiFont("arial.ttf", 12, true);
    FontSmallBold = LoadUiFont("arialbd.ttf", 12, true);
    FontBody = LoadUiFont("arial.ttf", 13, true);
    FontBodyBold = LoadUiFont("arialbd.ttf", 13, true);
    FontHeading = LoadUiFont("arialbd.ttf", 16, true);
    FontDisplay = LoadUiFont("arialbd.ttf", 40, false);
}

void UnloadPageFonts(void) {
    UnloadUiFont(FontSmall);
    UnloadUiFont(FontSmallBold);
    UnloadUiFont(FontBody);
    UnloadUiFont(FontBodyBold);
    UnloadUiFont(FontHeading);
    UnloadUiFont(FontDisplay);
}

// ---------------------------------------------------------------------------
// The fonts' package
// ---------------------------------------------------------------------------
// The mounted package of that file name, from whichever folder; none.
static const MountedPackage *MountedFontPackage(void) {
    for (int i = 0; i < VfsMountedPackageCount(); i++) {
        const char *path = VfsGetMountedPackage(i)->path;
        size_t length = strlen(path), name = strlen(VFS_ASSETS_PACKAGE);
        if (length >= name && VfsStrCaseCmp(path + length - name, VFS_ASSETS_PACKAGE) == 0 &&
            (length == name || path[length - name - 1] == '\\' || path[length - name - 1] == '/'))
            return VfsGetMountedPackage(i);
    }
    return nullptr;
}

// Whether the package holds fileName under assets/ and it reads back as a
// sound font.
static bool PackageFontSound(const MountedPackage *package, const char *fileName) {
    char name[64];
    snprintf(name, sizeof name, "assets/%s", fileName);
    for (uint32_t i = 0; i < package->entryCount; i++) {
        if (VfsStrCaseCmp(package->entries[i].name, name) != 0) continue;
        uint64_t size = 0;
        uint8_t *data = VfsReadEntry(package, &package->entries[i], &size);
        bool sound = data != nullptr && size <= 0x7FFFFFFF && FontFileLooksSound(data, (int)size);
        free(data);
        return sound;
    }
    return false;
}

UiFontPackage UiCheckFontPackage(void) {
    UiFontPackage result = {};
    WideChar module[WORK_PATH_SIZE];
    uint32_t length = PlatformGetModulePath(module, WORK_PATH_SIZE);
    if (length > 0 && length < WORK_PATH_SIZE) {
        while (length > 0 && module[length - 1] != '\\' && module[length - 1] != '/') length--;
        module[length > 0 ? length - 1 : 0] = 0;
        if (PlatformWideToUtf8(module, -1, result.folder, (int)sizeof result.folder) == 0)
            result.folder[0] = 0;
    }
    VfsMountDefaultPackages();
    const MountedPackage *package = MountedFontPackage();
    // None mounted (from either folder): the one beside the program, when
    // something stands there, is tried once more.
    char path[WORK_PATH_SIZE];
    WideChar wide[WORK_PATH_SIZE];
    bool there = result.folder[0] != 0 &&
                 JoinPath(path, (int)sizeof path, result.folder, VFS_ASSETS_PACKAGE) &&
                 Utf8ToWide(path, wide, WORK_PATH_SIZE) && PlatformGetPathKind(wide) != PLATFORM_PATH_NONE;
    if (package == nullptr && there && VfsMountPackage(path)) package = MountedFontPackage();
    if (package == nullptr)
        result.state = there ? UI_FONT_PACKAGE_DAMAGED : UI_FONT_PACKAGE_MISSING;
    else if (PackageFontSound(package, "arial.ttf") && PackageFontSound(package, "arialbd.ttf"))
        result.state = UI_FONT_PACKAGE_SOUND;
    else
        result.state = UI_FONT_PACKAGE_DAMAGED;
    return result;
}

bool IsDefaultFont(Font font) { return font.texture.id == GetFontDefault().texture.id; }

float UiFontSize(const Font *font) {
    // Drawn at exactly its baked size in pixels: under a scale that is not
    // whole, a little more or less than its size in logical units, but never
    // resampled, which would lose thin strokes.
    if (IsDefaultFont(*font)) return (float)font->baseSize;
    return (float)font->baseSize / UiScale;
}

float UiWidgetFontSize(const Font *font) { return IsDefaultFont(*font) ? 11.0f : UiFontSize(font); }

void UnloadUiFont(Font font) {
    if (font.texture.id == 0 || IsDefaultFont(font)) return;
    if (FontAtlas.id != 0 && font.texture.id == FontAtlas.id) {
        // The shared texture goes once, with UnloadFontAtlas.
        UnloadFontData(font.glyphs, font.glyphCount);
        MemFree(font.recs);
        return;
    }
    UnloadFont(font);
}

// ---------------------------------------------------------------------------
// The shared atlas
// ---------------------------------------------------------------------------
#define FONT_ATLAS_WIDTH 1024
#define FONT_ATLAS_PADDING 1 // transparent texels between the glyphs
#define FONT_ATLAS_WHITE 4   // the white block in the top left corner, 4 x 4 texels

typedef struct AtlasCell {
    int font, glyph; // font -1: the white block
    int width, height, x, y;
} AtlasCell;

static Font *const AtlasFonts[8] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                                    &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};

// Whether a font's glyphs go into the atlas: it loaded, is no fallback to
// the default font (which keeps raylib's own texture) and holds raylib's
// baked glyph images, coverage in the alpha of GRAY_ALPHA.
static bool TakesPartInAtlas(const Font *font) {
    return font->texture.id != 0 && !IsDefaultFont(*font) && font->glyphs != nullptr &&
           font->glyphCount > 0 && font->glyphCount <= UI_FONT_CODEPOINT_COUNT &&
           font->glyphs[0].image.format == PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA;
}

// Copies the glyph's coverage (GRAY_ALPHA, as raylib bakes it) into the
// atlas's alpha at (x, y).
static void CopyGlyph(unsigned char *atlas, Image glyph, int x, int y) {
    if (glyph.data == nullptr || glyph.format != PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA) return;
    const unsigned char *from = (const unsigned char *)glyph.data;
    for (int j = 0; j < glyph.height; j++)
        for (int i = 0; i < glyph.width; i++)
            atlas[2 * ((size_t)(y + j) * FONT_ATLAS_WIDTH + (size_t)(x + i)) + 1] =
                from[2 * ((size_t)j * glyph.width + (size_t)i) + 1];
}

bool PackFontAtlas(void) {
    if (FontAtlas.id != 0) return true;
    static AtlasCell cells[1 + 8 * UI_FONT_CODEPOINT_COUNT];
    int count = 0;
    cells[count++] = AtlasCell{-1, 0, FONT_ATLAS_WHITE, FONT_ATLAS_WHITE, 0, 0};
    for (int f = 0; f < 8; f++) {
        const Font *font = AtlasFonts[f];
        if (!TakesPartInAtlas(font)) continue;
        for (int g = 0; g < font->glyphCount; g++)
            cells[count++] = AtlasCell{f,
                                       g,
                                       font->glyphs[g].image.width + 2 * FONT_ATLAS_PADDING,
                                       font->glyphs[g].image.height + 2 * FONT_ATLAS_PADDING,
                                       0,
                                       0};
    }
    if (count == 1) return false;
    // Shelves of cells, tallest first.
    std::stable_sort(cells + 1, cells + count,
                     [](const AtlasCell &a, const AtlasCell &b) { return a.height > b.height; });
    int x = 0, y = 0, shelf = 0;
    for (int c = 0; c < count; c++) {
        if (x + cells[c].width > FONT_ATLAS_WIDTH) {
            y += shelf;
            x = 0;
            shelf = 0;
        }
        cells[c].x = x;
        cells[c].y = y;
        x += cells[c].width;
        if (cells[c].height > shelf) shelf = cells[c].height;
    }
    int height = 64;
    while (height < y + shelf) height *= 2;

    size_t texels = (size_t)FONT_ATLAS_WIDTH * (size_t)height;
    unsigned char *data = (unsigned char *)MemAlloc((unsigned int)(2 * texels));
    if (data == nullptr) return false;
    for (size_t i = 0; i < texels; i++) data[2 * i] = 255; // white, coverage in alpha
    Rectangle *recs[8] = {};
    for (int f = 0; f < 8; f++) {
        if (!TakesPartInAtlas(AtlasFonts[f])) continue;
        recs[f] = (Rectangle *)MemAlloc((unsigned int)(AtlasFonts[f]->glyphCount * sizeof(Rectangle)));
    }
    for (int c = 0; c < count; c++) {
        const AtlasCell &cell = cells[c];
        if (cell.font < 0) {
            for (int j = 0; j < FONT_ATLAS_WHITE; j++)
                for (int i = 0; i < FONT_ATLAS_WHITE; i++)
                    data[2 * ((size_t)(cell.y + j) * FONT_ATLAS_WIDTH + (size_t)(cell.x + i)) + 1] = 255;
            continue;
        }
        Image glyph = AtlasFonts[cell.font]->glyphs[cell.glyph].image;
        int gx = cell.x + FONT_ATLAS_PADDING, gy = cell.y + FONT_ATLAS_PADDING;
        CopyGlyph(data, glyph, gx, gy);
        if (recs[cell.font] != nullptr)
            recs[cell.font][cell.glyph] =
                Rectangle{(float)gx, (float)gy, (float)glyph.width, (float)glyph.height};
    }
    Image atlas = {data, FONT_ATLAS_WIDTH, height, 1, PIXELFORMAT_UNCOMPRESSED_GRAY_ALPHA};
    Texture2D texture = LoadTextureFromImage(atlas);
    MemFree(data);
    if (texture.id == 0) {
        for (Rectangle *r : recs) MemFree(r);
        return false;
    }
    // Every text is drawn at its font's own size on whole pixels, where point
    // sampling and the display face's bilinear filter give the same picture.
    SetTextureFilter(texture, TEXTURE_FILTER_POINT);
    for (int f = 0; f < 8; f++) {
        if (recs[f] == nullptr) continue;
        Font *font = AtlasFonts[f];
        UnloadTexture(font->texture);
        MemFree(font->recs);
        font->recs = recs[f];
        font->texture = texture;
        // raylib draws a glyph with this many texels around it, all clear:
        // none is one quad of the glyph's own size, a third fewer pixels to
        // fill for the small faces.
        font->glyphPadding = 0;
    }
    FontAtlas = texture;
    // The middle of the white block: sampled there, shapes drawn with it
    // are their own colour under either filter.
    SetShapesTexture(texture, Rectangle{1, 1, FONT_ATLAS_WHITE - 2, FONT_ATLAS_WHITE - 2});
    return true;
}

void UnloadFontAtlas(void) {
    if (FontAtlas.id == 0) return;
    SetShapesTexture(Texture2D{}, Rectangle{});
    UnloadTexture(FontAtlas);
    FontAtlas = Texture2D{};
}
