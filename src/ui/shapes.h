// shapes.h - the shapes the wizard draws beside raylib's own quads: outlines,
// lines, gradient circles and ellipses, all sent as quads in raylib's shapes
// texture.
//
// raylib ends a batch (one more draw call) wherever the primitive or the
// texture changes. Its text and most of its shapes are quads; its gradient
// circles, ellipses and lines are triangles, and its thin rounded outlines
// GL lines. The wizard's texts and shapes share one texture (fonts.h:
// PackFontAtlas sets the shapes texture to a white block of the font atlas),
// so drawing these few shapes as quads as well keeps a whole frame in one
// batch.
//
// Main thread only, between BeginDrawing and EndDrawing.
#pragma once

#include <raylib.h>

// Every outline of the wizard: the frame of a rounded rectangle (roundness
// and segments as raylib's DrawRectangleRounded), thickness pixels wide, just
// outside bounds. A frame thicker than one pixel is raylib's. One pixel or
// thinner is a band one pixel wide, centred where raylib ran its GL line,
// half a pixel outside the rectangle, so on whole-pixel bounds it fills
// exactly the row or column next to each edge: closed on all four sides.
void UiOutline(Rectangle bounds, float roundness, int segments, float thickness, Color color);

// A straight line thickness pixels wide, as DrawLineEx.
void UiLine(Vector2 from, Vector2 to, float thickness, Color color);

// A disc from inner at the centre to outer at the rim, as DrawCircleGradient
// (36 segments; 12 below a radius of 16 pixels, 8 below 3).
void UiGradientCircle(Vector2 centre, float radius, Color inner, Color outer);

// A quad with a colour at each corner, given top left, bottom left, bottom
// right, top right (raylib's order), the colours interpolated between them.
void UiShadedQuad(const Vector2 corners[4], const Color colors[4]);

// A filled ellipse, as DrawEllipseV (segments as for the circle, by the
// larger radius).
void UiEllipse(Vector2 centre, float radiusH, float radiusV, Color color);
