// scale.cpp - see scale.h.
#include "ui/scale.h"

#include <GLFW/glfw3.h>
#include <rlgl.h>

#include <cmath>

// Turns one display scale into a window size, a vertex transform and pixel clip rectangles.
// UiSetScale stores the factor that the size queries, the frame transform and clipping all read.
// UiFitWindow only computes a fit, so its scale must be handed to UiSetScale to take effect.
float UiScale = 1.0f;

static bool scaled = false;

UiWindowFit UiFitWindow(int baseWidth, int baseHeight, float contentScale, int screenWidth,
                        int screenHeight) {
    float scale = contentScale >= 1.0f && std::isfinite(contentScale) ? contentScale : 1.0f;
    if (screenWidth > 0 && screenHeight > 0) {
        float fitWidth = UI_SCREEN_SHARE * (float)screenWidth / (float)baseWidth;
        float fitHeight = UI_SCREEN_SHARE * (float)screenHeight / (float)baseHeight;
        // The tighter axis decides: 800 x 600 at 2 on 1920 x 1080 gives 2.16 and 1.62, so the
        // window becomes 1296 x 972.
        float fit = fitWidth < fitHeight ? fitWidth : fitHeight;
        if (fit < scale) scale = fit;
        if (scale < 1.0f) scale = 1.0f;
    }
    UiWindowFit window;
    window.width = (int)floorf((float)baseWidth * scale + 0.5f);
    window.height = (int)floorf((float)baseHeight * scale + 0.5f);
    window.scale = scale;
    return window;
}

float UiWindowContentScale(void) {
    // raylib reports a scale only for windows it scales itself (its high-DPI
    // flag, which stretches the whole frame); GLFW has it for any window.
    GLFWwindow *window = glfwGetCurrentContext();
    if (window == nullptr) return 1.0f;
    float x = 1.0f, y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return x;
}

void UiSetScale(float scale) { UiScale = scale >= 1.0f && std::isfinite(scale) ? scale : 1.0f; }

float UiScreenWidth(void) { return (float)GetScreenWidth() / UiScale; }
float UiScreenHeight(void) { return (float)GetScreenHeight() / UiScale; }

void UiBeginScaled(void) {
    // At 1 the vertices go as they are, untouched by a transform.
    if (UiScale == 1.0f) return;
    rlPushMatrix();
    rlScalef(UiScale, UiScale, 1.0f);
    // Remembers the push, so UiEndScaled pops exactly when one happened, even if UiScale changes
    // in between.
    scaled = true;
}

void UiEndScaled(void) {
    if (!scaled) return;
    rlPopMatrix();
    scaled = false;
}

void UiBeginClip(Rectangle bounds) {
    float s = UiScale;
    int x = (int)floorf(bounds.x * s + 0.5f), y = (int)floorf(bounds.y * s + 0.5f);
    // Rounds edges, not sizes, so rectangles sharing an edge clip at the same pixel.
    int right = (int)floorf((bounds.x + bounds.width) * s + 0.5f);
    int bottom = (int)floorf((bounds.y + bounds.height) * s + 0.5f);
    BeginScissorMode(x, y, right - x, bottom - y);
}
