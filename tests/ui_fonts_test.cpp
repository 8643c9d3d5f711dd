// ui_fonts_test.cpp - where the wizard's fonts come from: the Windows font
// folder first, then the assets folder beside the program (a loose file, or
// the entry of the build's velm_assets.vpak), and raylib's default font with
// one warning per widget font when neither holds them; the package's check
// (sound, missing, or damaged). Needs an X display
// (ctest runs it on a private X server, tests/on_xvfb.sh) and the package beside this program, in a
// folder of its own into which the test also writes a loose assets folder.
#include "ui/fonts.h"
#include "platform/platform.h"
#include "ui/file_loading.h"
#include "vfs/vfs.h"

#include <gtest/gtest.h>
#include <raylib.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> warnings;

void CaptureLog(int level, const char *format, va_list args) {
    if (level < LOG_WARNING) return;
    char line[1024];
    vsnprintf(line, sizeof line, format, args);
    warnings.push_back(line);
}

bool WriteFile(const std::string &path, const std::string &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string ReadPackaged(const std::string &path) {
    uint64_t size = 0;
    uint8_t *bytes = VfsReadFile(path.c_str(), &size);
    std::string out = bytes != nullptr ? std::string((const char *)bytes, (size_t)size) : std::string();
    free(bytes);
    return out;
}

std::string WindowsFontFolder() {
    char folder[512];
    return PlatformGetFontFolder(folder, sizeof folder) != 0 ? folder : "";
}

std::string AssetsFolder() { return std::string(GetApplicationDirectory()) + "assets/"; }

const std::string packagePath = std::string(GetApplicationDirectory()) + VFS_ASSETS_PACKAGE;

class UiFonts : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        SetConfigFlags(FLAG_WINDOW_HIDDEN);
        InitWindow(320, 200, "Velm font search test");
        UiInstallFileLoading();
        RemoveLooseFiles(); // left by an earlier run that did not finish
        regular = ReadPackaged(AssetsFolder() + "arial.ttf");
        bold = ReadPackaged(AssetsFolder() + "arialbd.ttf");
        SetTraceLogCallback(CaptureLog);
    }
    static void TearDownTestSuite() {
        SetTraceLogCallback(nullptr);
        CloseWindow();
    }
    void SetUp() override {
        ASSERT_TRUE(IsWindowReady()) << "no OpenGL window: is there an X display?";
        ASSERT_FALSE(regular.empty())
            << VFS_ASSETS_PACKAGE << " with assets/arial.ttf is not beside the program";
        ASSERT_FALSE(bold.empty());
        VfsUnmountAll();
        RemoveLooseFiles();
        warnings.clear();
    }
    void TearDown() override { RemoveLooseFiles(); }

    static void RemoveLooseFiles() {
        for (const std::string &folder : {WindowsFontFolder(), AssetsFolder()}) {
            for (const char *name : {"arial.ttf", "arialbd.ttf"}) remove((folder + name).c_str());
            rmdir(folder.c_str());
        }
    }
    static void Place(const std::string &folder, const char *name, const std::string &bytes) {
        // The Windows font folder's parents: C:\ exists in the sandbox, C:\Windows may not.
        std::string parent = folder.substr(0, folder.size() - 1);
        parent = parent.substr(0, parent.rfind('/'));
        mkdir(parent.c_str(), 0777);
        mkdir(folder.c_str(), 0777);
        ASSERT_TRUE(WriteFile(folder + name, bytes)) << folder << name;
    }

    // The width of a sample in a face baked from these bytes, at size.
    static float SampleWidth(const std::string &bytes, int size) {
        Font font = LoadFontFromMemory(".ttf", (const unsigned char *)bytes.data(), (int)bytes.size(), size,
                                       nullptr, 0);
        float width = MeasureTextEx(font, sample, (float)size, 0).x;
        UnloadFont(font);
        return width;
    }
    static float Width(const Font &font) { return MeasureTextEx(font, sample, (float)font.baseSize, 0).x; }

    static constexpr const char *sample = "Velm Setup - Install Location";
    static std::string regular, bold;
};
std::string UiFonts::regular;
std::string UiFonts::bold;

TEST_F(UiFonts, TheWindowsFontFolderComesBeforeTheAssetsFolder) {
    ASSERT_NE(SampleWidth(regular, 13), SampleWidth(bold, 13)) << "the faces must be told apart";
    // arial.ttf holds the bold face in the Windows font folder, the regular
    // one in the assets folder on disk and in the package.
    Place(WindowsFontFolder(), "arial.ttf", bold);
    Place(AssetsFolder(), "arial.ttf", regular);
    ASSERT_TRUE(VfsMountPackage(packagePath.c_str()));

    Font page = LoadUiFont("arial.ttf", 13, true);
    Font widget = LoadWidgetFont("arial.ttf", 11, true);
    EXPECT_FALSE(IsDefaultFont(page));
    EXPECT_FALSE(IsDefaultFont(widget));
    EXPECT_EQ(Width(page), SampleWidth(bold, 13));
    EXPECT_EQ(Width(widget), SampleWidth(bold, 11));
    UnloadUiFont(page);
    UnloadUiFont(widget);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
}

TEST_F(UiFonts, WithoutAWindowsFontTheLooseAssetsFileComesBeforeThePackage) {
    Place(AssetsFolder(), "arial.ttf", bold);
    ASSERT_TRUE(VfsMountPackage(packagePath.c_str())); // holds the regular face under the same name

    for (bool widget : {false, true}) {
        Font font = widget ? LoadWidgetFont("arial.ttf", 11, true) : LoadUiFont("arial.ttf", 12, true);
        EXPECT_FALSE(IsDefaultFont(font)) << widget;
        EXPECT_EQ(Width(font), SampleWidth(bold, font.baseSize)) << widget;
        UnloadUiFont(font);
    }
}

// Big-endian fields of a font file, for cutting damage into a copy.
uint32_t Be16At(const std::string &b, size_t at) {
    return (uint32_t)(uint8_t)b[at] << 8 | (uint8_t)b[at + 1];
}
uint32_t Be32At(const std::string &b, size_t at) { return Be16At(b, at) << 16 | Be16At(b, at + 2); }
void PutBe32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (24 - 8 * i));
}
// The directory record of tag; npos when the font has none.
size_t RecordOf(const std::string &b, const char *tag) {
    for (uint32_t i = 0; i < Be16At(b, 4); i++)
        if (b.compare(12 + 16 * i, 4, tag) == 0) return 12 + 16 * i;
    return std::string::npos;
}

TEST_F(UiFonts, DamagedFontFilesAreRefusedBeforeBaking) {
    auto sound = [](const std::string &b) {
        return FontFileLooksSound((const unsigned char *)b.data(), (int)b.size());
    };
    ASSERT_TRUE(sound(regular));
    ASSERT_TRUE(sound(bold));
    struct Case {
        const char *what;
        std::string (*damage)(std::string);
    } cases[] = {
        {"cut inside the directory", [](std::string b) { return b.substr(0, 40); }},
        {"cut at half its length", [](std::string b) { return b.substr(0, b.size() / 2); }},
        {"not a TrueType file", [](std::string b) { return b.replace(0, 4, "OTTO"); }},
        {"a table reaching past the end",
         [](std::string b) {
             PutBe32(b, RecordOf(b, "glyf") + 8, (uint32_t)b.size() - 8);
             return b;
         }},
        {"no character map",
         [](std::string b) {
             b.replace(RecordOf(b, "cmap"), 4, "xmap");
             return b;
         }},
        {"a character map pointing outside its table",
         [](std::string b) {
             size_t cmap = Be32At(b, RecordOf(b, "cmap") + 8);
             PutBe32(b, cmap + 4 + 4, 0x7FFFFFF0u);
             return b;
         }},
        {"a glyph location past the glyph table",
         [](std::string b) {
             size_t loca = Be32At(b, RecordOf(b, "loca") + 8);
             bool wide = Be16At(b, Be32At(b, RecordOf(b, "head") + 8) + 50) != 0;
             if (wide)
                 PutBe32(b, loca + 4, 0x7FFFFFF0u);
             else
                 b[loca + 2] = b[loca + 3] = (char)0xFF;
             return b;
         }},
        {"raw bytes", [](std::string b) { return std::string(b.size(), '\x5A'); }},
    };
    for (const Case &c : cases) {
        std::string damaged = c.damage(regular);
        EXPECT_FALSE(sound(damaged)) << c.what;
        // The same in the assets folder: refused, never handed to the baker
        // (which would read outside the bytes), so the font falls back.
        Place(AssetsFolder(), "arial.ttf", damaged);
        Font font = LoadUiFont("arial.ttf", 12, true);
        EXPECT_TRUE(IsDefaultFont(font)) << c.what;
        UnloadUiFont(font);
        VfsUnmountAll();
        RemoveLooseFiles();
    }
}

TEST_F(UiFonts, AllEightFontsBakeFromTheMountedPackage) {
    ASSERT_TRUE(VfsMountPackage(packagePath.c_str()));
    LoadWidgetFonts();
    LoadPageFonts();
    struct Expected {
        const char *name;
        const Font *font;
        int size;
        bool bold;
    };
    const Expected fonts[] = {
        {"FontSmall", &FontSmall, 12, false},    {"FontSmallBold", &FontSmallBold, 12, true},
        {"FontBody", &FontBody, 13, false},      {"FontBodyBold", &FontBodyBold, 13, true},
        {"FontHeading", &FontHeading, 16, true}, {"FontDisplay", &FontDisplay, 40, true},
        {"FontWidget", &FontWidget, 11, false},  {"FontWidgetBold", &FontWidgetBold, 11, true},
    };
    for (const Expected &e : fonts) {
        const Font &font = *e.font;
        ASSERT_NE(font.texture.id, 0u) << e.name;
        EXPECT_FALSE(IsDefaultFont(font)) << e.name;
        EXPECT_EQ(font.baseSize, e.size) << e.name;
        EXPECT_EQ(font.glyphCount, UI_FONT_CODEPOINT_COUNT) << e.name;
        EXPECT_EQ(Width(font), SampleWidth(e.bold ? bold : regular, e.size)) << e.name;
        // The bullet and the copyright sign are real glyphs with pixels.
        for (int codepoint : {0x2022, 0xA9, 0xE9}) {
            int index = GetGlyphIndex(font, codepoint);
            EXPECT_EQ(font.glyphs[index].value, codepoint) << e.name;
            EXPECT_GT(font.recs[index].width, 0) << e.name << " U+" << std::hex << codepoint;
        }
        // A letter outside the set is not baked.
        EXPECT_NE(font.glyphs[GetGlyphIndex(font, 0x0416)].value, 0x0416) << e.name;
    }
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    UnloadPageFonts();
    UnloadWidgetFonts();
}

// The shared atlas: every font that loaded draws from it, the shapes draw
// from its white block, each font's glyphs lie inside it, and releasing the
// fonts and then the atlas frees everything once (the leak check of the
// test build) and gives raylib its own shapes texture back. What the atlas
// draws is ui_font_atlas_test's.
TEST_F(UiFonts, PackedAtlasHoldsEveryFontAndIsReleasedOnce) {
    ASSERT_TRUE(VfsMountPackage(packagePath.c_str()));
    LoadWidgetFonts();
    LoadPageFonts();
    Font *fonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                     &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};
    float widths[8];
    for (int f = 0; f < 8; f++) widths[f] = Width(*fonts[f]);
    ASSERT_TRUE(PackFontAtlas());
    ASSERT_NE(FontAtlas.id, 0u);
    EXPECT_EQ(GetShapesTexture().id, FontAtlas.id);
    for (int f = 0; f < 8; f++) {
        const Font &font = *fonts[f];
        EXPECT_EQ(font.texture.id, FontAtlas.id) << f;
        EXPECT_EQ(Width(font), widths[f]) << f;
        for (int i = 0; i < font.glyphCount; i++) {
            Rectangle r = font.recs[i];
            EXPECT_TRUE(r.x >= 1 && r.y >= 0 && r.x + r.width <= FontAtlas.width &&
                        r.y + r.height <= FontAtlas.height)
                << f << " glyph " << i;
        }
    }
    UnloadPageFonts();
    UnloadWidgetFonts();
    UnloadFontAtlas();
    EXPECT_EQ(FontAtlas.id, 0u);
    EXPECT_NE(GetShapesTexture().id, 0u);
    EXPECT_EQ(GetShapesTextureRectangle().width, 1.0f);
}

// The package beside the program as the wizard finds it: sound as built;
// missing, named with the folder it belongs in; damaged when something
// stands in its place that does not mount, or mounts but does not hold both
// font files whole.
TEST_F(UiFonts, TheFontPackageIsFoundSoundMissingOrDamaged) {
    std::string built;
    {
        FILE *f = fopen(packagePath.c_str(), "rb");
        ASSERT_NE(f, nullptr) << packagePath;
        char buffer[65536];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) built.append(buffer, n);
        fclose(f);
    }
    std::string aside = packagePath + ".aside";
    ASSERT_EQ(rename(packagePath.c_str(), aside.c_str()), 0);
    struct Case {
        const char *what;
        int kind; // 0 the package as built, 1 nothing, 2 these bytes, 3 a folder
        std::string bytes;
        UiFontPackageState state;
    } cases[] = {
        {"as built", 0, "", UI_FONT_PACKAGE_SOUND},
        {"missing", 1, "", UI_FONT_PACKAGE_MISSING},
        {"not a package", 2, std::string(4096, '\x5A'), UI_FONT_PACKAGE_DAMAGED},
        {"cut inside its header", 2, built.substr(0, 20), UI_FONT_PACKAGE_DAMAGED},
        {"cut at half its length (the index whole)", 2, built.substr(0, built.size() / 2),
         UI_FONT_PACKAGE_DAMAGED},
        {"a byte of the last font's data changed", 2,
         built.substr(0, built.size() - 100) + (char)(built[built.size() - 100] ^ 0x40) +
             built.substr(built.size() - 99),
         UI_FONT_PACKAGE_DAMAGED},
        {"a folder in its place", 3, "", UI_FONT_PACKAGE_DAMAGED},
    };
    for (const Case &c : cases) {
        VfsUnmountAll();
        bool placed = c.kind == 1 || (c.kind == 0 && WriteFile(packagePath, built)) ||
                      (c.kind == 2 && WriteFile(packagePath, c.bytes)) ||
                      (c.kind == 3 && mkdir(packagePath.c_str(), 0777) == 0);
        EXPECT_TRUE(placed) << c.what;
        UiFontPackage found = UiCheckFontPackage();
        EXPECT_EQ(found.state, c.state) << c.what;
        std::string folder = found.folder;
        const std::string home = "\\ui_fonts_test_home";
        EXPECT_TRUE(folder.size() > home.size() &&
                    folder.compare(folder.size() - home.size(), home.size(), home) == 0)
            << c.what << ": " << folder;
        if (c.kind == 3)
            rmdir(packagePath.c_str());
        else
            remove(packagePath.c_str());
    }
    VfsUnmountAll();
    ASSERT_EQ(rename(aside.c_str(), packagePath.c_str()), 0);
}

TEST_F(UiFonts, WithoutAnyFileEveryFontIsTheDefaultAndOnlyWidgetFontsWarn) {
    if (access("/usr/share/fonts/truetype/msttcorefonts/arial.ttf", F_OK) == 0 ||
        access("/usr/share/fonts/truetype/msttcorefonts/arialbd.ttf", F_OK) == 0)
        GTEST_SKIP() << "this machine has the widget fonts' last place filled";
    LoadWidgetFonts();
    LoadPageFonts();
    for (const Font *font : {&FontSmall, &FontSmallBold, &FontBody, &FontBodyBold, &FontHeading, &FontDisplay,
                             &FontWidget, &FontWidgetBold})
        EXPECT_TRUE(IsDefaultFont(*font));
    std::vector<std::string> ours;
    for (const std::string &line : warnings)
        if (line.rfind("VELM:", 0) == 0) ours.push_back(line);
    EXPECT_EQ(ours,
              (std::vector<std::string>{"VELM: arial.ttf not found - falling back to the default font",
                                        "VELM: arialbd.ttf not found - falling back to the default font"}));

    // Releasing them leaves the default font alone: had it been unloaded,
    // reading its glyph tables here would be a use after free (the test
    // build runs under AddressSanitizer).
    UnloadPageFonts();
    UnloadWidgetFonts();
    Font fallback = GetFontDefault();
    ASSERT_NE(fallback.glyphs, nullptr);
    EXPECT_EQ(fallback.glyphs[GetGlyphIndex(fallback, 'V')].value, 'V');
    EXPECT_GT(MeasureTextEx(fallback, "VELM", 10, 1).x, 20);
}

} // namespace
