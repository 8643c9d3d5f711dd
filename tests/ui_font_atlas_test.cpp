// ui_font_atlas_test.cpp - the eight fonts drawn from the shared atlas look
// as they did from their own textures, and a shape drawn from the atlas's
// white block keeps its colour. Needs an X display (ctest runs it on a
// private X server, tests/on_xvfb.sh) and the build's velm_assets.vpak
// beside the program.
#include "ui/fonts.h"
#include "ui/file_loading.h"
#include "vfs/vfs.h"

#include <gtest/gtest.h>
#include <raylib.h>
#include <rlgl.h>

#include <string>

namespace {

const int width = 320, height = 200;

Font *const fonts[] = {&FontSmall,   &FontSmallBold, &FontBody,   &FontBodyBold,
                       &FontHeading, &FontDisplay,   &FontWidget, &FontWidgetBold};

// Every font's sample line over opaque black, and a green square; read back
// from the back buffer, top row first.
Image Render(void) {
    BeginDrawing();
    ClearBackground(BLACK);
    float y = 2;
    for (Font *font : fonts) {
        // Latin letters, e acute, the bullet, the copyright sign.
        DrawTextEx(*font, "Velm \xC3\xA9 \xE2\x80\xA2 \xC2\xA9 Wg", Vector2{4, y}, (float)font->baseSize, 0,
                   Color{250, 244, 226, 255});
        y += (float)font->baseSize + 2;
    }
    DrawRectangle(300, 10, 12, 12, Color{10, 200, 30, 255});
    rlDrawRenderBatchActive();
    Image shot = {rlReadScreenPixels(width, height), width, height, 1, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8};
    EndDrawing();
    return shot;
}

TEST(UiFontAtlas, DrawsEveryFontAsItsOwnTextureDid) {
    SetConfigFlags(FLAG_WINDOW_HIDDEN);
    InitWindow(width, height, "Velm font atlas test");
    ASSERT_TRUE(IsWindowReady()) << "no OpenGL window: is there an X display?";
    UiInstallFileLoading();
    ASSERT_TRUE(VfsMountPackage((std::string(GetApplicationDirectory()) + VFS_ASSETS_PACKAGE).c_str()));
    LoadWidgetFonts();
    LoadPageFonts();
    for (Font *font : fonts) ASSERT_FALSE(IsDefaultFont(*font)) << "the package's fonts did not load";

    Image before = Render();
    ASSERT_TRUE(PackFontAtlas());
    Image after = Render();
    int different = 0, ink = 0;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            Color a = GetImageColor(before, x, y), b = GetImageColor(after, x, y);
            if (a.r != b.r || a.g != b.g || a.b != b.b) different++;
            if (a.r > 128) ink++;
        }
    EXPECT_GT(ink, 1000) << "the sample lines drew nothing";
    EXPECT_EQ(different, 0) << "pixels differ between the fonts' own textures and the atlas";
    Color square = GetImageColor(after, 305, 15);
    EXPECT_EQ(square.r, 10);
    EXPECT_EQ(square.g, 200);
    EXPECT_EQ(square.b, 30);

    UnloadImage(before);
    UnloadImage(after);
    UnloadPageFonts();
    UnloadWidgetFonts();
    UnloadFontAtlas();
    VfsUnmountAll();
    CloseWindow();
}

} // namespace
