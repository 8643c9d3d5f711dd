// shapes.cpp - see shapes.h.
#include "ui/shapes.h"

#include <rlgl.h>

#include <cmath>

// Starts quads in the shapes texture, every corner sampling the middle of its
// white rectangle.
static void BeginShapeQuads(void) {
    Texture2D texture = GetShapesTexture();
    Rectangle white = GetShapesTextureRectangle();
    rlSetTexture(texture.id);
    rlBegin(RL_QUADS);
    rlNormal3f(0.0f, 0.0f, 1.0f);
    rlTexCoord2f((white.x + white.width * 0.5f) / (float)texture.width,
                 (white.y + white.height * 0.5f) / (float)texture.height);
}

static void EndShapeQuads(void) {
    rlEnd();
    rlSetTexture(0);
}

static void Vertex(Vector2 p, Color c) {
    rlColor4ub(c.r, c.g, c.b, c.a);
    rlVertex2f(p.x, p.y);
}

static Vector2 OnEllipse(Vector2 centre, float rh, float rv, float degrees) {
    return Vector2{centre.x + cosf(DEG2RAD * degrees) * rh, centre.y + sinf(DEG2RAD * degrees) * rv};
}

// A fan of triangles around centre, two to a quad: the corners centre,
// p(a + 2s), p(a + s), p(a) hold the fan's triangles (centre, p(a + s), p(a))
// and (centre, p(a + 2s), p(a + s)) in raylib's winding. Thirty-six
// triangles as raylib draws them; a small disc, whose rim a coarser polygon
// follows within half a pixel, takes fewer (the 150 motes are most of the
// backdrop's triangles, and a software renderer pays for each).
static void Fan(Vector2 centre, float rh, float rv, Color inner, Color outer) {
    float larger = rh > rv ? rh : rv;
    int step = larger < 3.0f ? 45 : larger < 16.0f ? 30 : 10;
    BeginShapeQuads();
    for (int i = 0; i < 360; i += 2 * step) {
        Vertex(centre, inner);
        Vertex(OnEllipse(centre, rh, rv, (float)(i + 2 * step)), outer);
        Vertex(OnEllipse(centre, rh, rv, (float)(i + step)), outer);
        Vertex(OnEllipse(centre, rh, rv, (float)i), outer);
    }
    EndShapeQuads();
}

void UiGradientCircle(Vector2 centre, float radius, Color inner, Color outer) {
    Fan(centre, radius, radius, inner, outer);
}

void UiEllipse(Vector2 centre, float radiusH, float radiusV, Color color) {
    Fan(centre, radiusH, radiusV, color, color);
}

void UiShadedQuad(const Vector2 corners[4], const Color colors[4]) {
    BeginShapeQuads();
    for (int i = 0; i < 4; i++) Vertex(corners[i], colors[i]);
    EndShapeQuads();
}

void UiLine(Vector2 from, Vector2 to, float thickness, Color color) {
    float dx = to.x - from.x, dy = to.y - from.y;
    float length = sqrtf(dx * dx + dy * dy);
    if (length <= 0 || thickness <= 0) return;
    float scale = thickness / (2 * length);
    float rx = -scale * dy, ry = scale * dx;
    // DrawLineEx's strip s-r, s+r, e-r, e+r as one quad of its two triangles.
    BeginShapeQuads();
    Vertex(Vector2{to.x - rx, to.y - ry}, color);
    Vertex(Vector2{from.x - rx, from.y - ry}, color);
    Vertex(Vector2{from.x + rx, from.y + ry}, color);
    Vertex(Vector2{to.x + rx, to.y + ry}, color);
    EndShapeQuads();
}

// The band between two rounded rectangles that share their corner centres
// (upper left, upper right, lower right, lower left): radii inner and outer
// around each centre, joined by straight quads, in the corner order and
// winding of raylib's thick rounded outline.
static void RoundedBand(const Vector2 centres[4], float inner, float outer, int segments, Color color) {
    const float start[4] = {180.0f, 270.0f, 0.0f, 90.0f};
    float step = 90.0f / (float)segments;
    BeginShapeQuads();
    for (int k = 0; k < 4; k++) {
        float angle = start[k];
        for (int i = 0; i < segments; i++) {
            Vertex(OnEllipse(centres[k], inner, inner, angle), color);
            Vertex(OnEllipse(centres[k], inner, inner, angle + step), color);
            Vertex(OnEllipse(centres[k], outer, outer, angle + step), color);
            Vertex(OnEllipse(centres[k], outer, outer, angle), color);
            angle += step;
        }
    }
    const Vector2 &ul = centres[0], &ur = centres[1], &lr = centres[2], &ll = centres[3];
    // top, right, bottom, left
    Vertex(Vector2{ul.x, ul.y - outer}, color);
    Vertex(Vector2{ul.x, ul.y - inner}, color);
    Vertex(Vector2{ur.x, ur.y - inner}, color);
    Vertex(Vector2{ur.x, ur.y - outer}, color);
    Vertex(Vector2{ur.x + outer, ur.y}, color);
    Vertex(Vector2{ur.x + inner, ur.y}, color);
    Vertex(Vector2{lr.x + inner, lr.y}, color);
    Vertex(Vector2{lr.x + outer, lr.y}, color);
    Vertex(Vector2{ll.x, ll.y + inner}, color);
    Vertex(Vector2{ll.x, ll.y + outer}, color);
    Vertex(Vector2{lr.x, lr.y + outer}, color);
    Vertex(Vector2{lr.x, lr.y + inner}, color);
    Vertex(Vector2{ul.x - inner, ul.y}, color);
    Vertex(Vector2{ul.x - outer, ul.y}, color);
    Vertex(Vector2{ll.x - outer, ll.y}, color);
    Vertex(Vector2{ll.x - inner, ll.y}, color);
    EndShapeQuads();
}

void UiOutline(Rectangle bounds, float roundness, int segments, float thickness, Color color) {
    if (thickness > 1.0f || roundness <= 0.0f) {
        DrawRectangleRoundedLinesEx(bounds, roundness, segments, thickness, color);
        return;
    }
    if (roundness > 1.0f) roundness = 1.0f;
    float shorter = bounds.width < bounds.height ? bounds.width : bounds.height;
    float radius = shorter * roundness * 0.5f;
    if (radius <= 0.0f || thickness <= 0.0f) return;
    if (segments < 4) segments = 4;
    // raylib's corner centres, half a pixel inside the rectangle's corners.
    float left = bounds.x + radius + 0.5f, right = bounds.x + bounds.width - radius - 0.5f;
    float top = bounds.y + radius + 0.5f, bottom = bounds.y + bounds.height - radius - 0.5f;
    const Vector2 centres[4] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    // Its GL line ran at radius + thickness from them; one pixel wide around that.
    float path = radius + thickness;
    RoundedBand(centres, path - 0.5f, path + 0.5f, segments, color);
}
