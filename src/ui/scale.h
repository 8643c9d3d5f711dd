// scale.h - the wizard's one scale factor. Layout and widgets are written in
// logical units, the look of a 100 % display; the window, everything drawn
// in it and the fonts are those units times UiScale, the monitor's content
// scale (2 on a 200 % display). The few places where logical units become
// pixels are here: the window's size, a scale applied to every vertex of a
// frame, the clip rectangle and the cursor (ui/input.h). Fonts are baked at
// their size times UiScale (fonts.h), so text is drawn texel for pixel,
// sharp, not stretched.
//
// At a scale of 1 nothing is transformed: the pictures are those of the
// program before it had a scale. Main thread only.
#pragma once

#include <raylib.h>

// Pixels per logical unit: 1 until UiSetScale, never below 1.
extern float UiScale;

// The window for a monitor's content scale: its size in pixels and the
// scale that goes with it.
typedef struct UiWindowFit {
    int width, height;
    float scale;
} UiWindowFit;

// The share of the screen's width and height a window may take, so the
// title bar and the taskbar stay clear of it.
#define UI_SCREEN_SHARE 0.9f

// A window of base (logical units) at contentScale, on a screen of
// screenWidth x screenHeight pixels: base times the scale, or, when that
// would not fit UI_SCREEN_SHARE of the screen, the largest size of the
// base's aspect that does, with the scale lowered to match. A content scale
// below 1 (or unknown) counts as 1, and the window is never made smaller
// than base; a screen of unknown size (0) takes any window.
UiWindowFit UiFitWindow(int baseWidth, int baseHeight, float contentScale, int screenWidth, int screenHeight);

// The content scale of the monitor the window is on (GLFW's: Windows' DPI
// over 96, X's Xft.dpi over 96); 1 without a window.
float UiWindowContentScale(void);

// Sets UiScale (values below 1 count as 1).
void UiSetScale(float scale);

// The window's client size in logical units (GetScreenWidth / UiScale).
float UiScreenWidth(void);
float UiScreenHeight(void);

// Around everything a frame draws, after BeginDrawing and before anything
// reads the pixels back: every vertex in between is scaled by UiScale.
void UiBeginScaled(void);
void UiEndScaled(void);

// BeginScissorMode for a rectangle in logical units.
void UiBeginClip(Rectangle bounds);
