// backdrop.cpp - the animated dusk scene behind every page: sky, sun glow,
// two turning fans of light rays, the golden sigil, drifting clouds, 150
// rising motes and the vignette. Everything but the motes is a function of
// the animation time and the window size; the motes start from a fixed seed,
// so two runs with the same frame times draw the same pictures.
#include "setup/pages.h"
#include "ui/scale.h"
#include "ui/shapes.h"
#include "ui/theme.h"

#include <raylib.h>
#include <rlgl.h>

#include <cmath>
#include <cstdint>

BackdropMote BackdropMotes[BACKDROP_MOTE_COUNT];
bool backdropMotesReady = false;

static const Color SkyTop = {10, 10, 36, 255};
static const Color SkyMiddle = {58, 42, 104, 255};
static const Color SkyBottom = {206, 156, 88, 255};
static const Color GlowOuter = {255, 214, 140, 60};
static const Color GlowMiddle = {255, 236, 190, 90};
static const Color GlowCore = {255, 250, 235, 170};
static const Color LongRays = {255, 232, 170, 46};
static const Color ShortRays = {255, 246, 220, 40};
static const Color CloudBank = {255, 244, 224, 16};
static const Color CloudWisp = {255, 250, 240, 14};

static Color Transparent(Color c) { return Color{c.r, c.g, c.b, 0}; }

// The mote generator: a 32-bit linear congruential sequence; each field takes
// the top 24 bits of the next state as a fraction of its span.
typedef struct MoteGenerator {
    uint32_t state;
} MoteGenerator;

static float NextMoteValue(MoteGenerator *g, float offset, float span) {
    g->state = g->state * 1664525u + 1013904223u;
    uint32_t v = g->state >> 8;
    float factor = span / 16777216.0f;
    return offset + (float)v * factor;
}

void SeedBackdropMotes(void) {
    MoteGenerator g = {1337u};
    for (int i = 0; i < BACKDROP_MOTE_COUNT; i++) {
        BackdropMote *m = &BackdropMotes[i];
        m->xBase = NextMoteValue(&g, 0.0f, 1.0f);
        m->y = NextMoteValue(&g, 0.0f, 1.0f);
        m->speed = NextMoteValue(&g, 0.012f, 0.035f);
        m->size = NextMoteValue(&g, 0.8f, 1.8f);
        m->phase = NextMoteValue(&g, 0.0f, 6.28f);
        m->sway = NextMoteValue(&g, 0.004f, 0.01f);
    }
    backdropMotesReady = true;
}

void AdvanceBackdropMotes(float dt) {
    if (dt > 0.1f) dt = 0.1f;
    for (int i = 0; i < BACKDROP_MOTE_COUNT; i++) {
        BackdropMote *m = &BackdropMotes[i];
        m->y -= dt * m->speed;
        if (m->y < -0.02f) m->y = 1.02f;
    }
}

void DrawLightRays(Vector2 c, float t, int n, float L, Color color, float w, float spin) {
    if (n <= 0) return;
    rlDrawRenderBatchActive();
    rlDisableBackfaceCulling();
    rlBegin(RL_TRIANGLES);
    float step = 1.0f / (float)n;
    for (int i = 0; i < n; i++) {
        float k = (float)i;
        float a = k * 6.2831855f * step + t * spin;
        float h = (sinf(1.7f * k + 0.7f * t) * 0.3f + 0.7f) * w;
        float l = (sinf(2.3f * k + 0.5f * t) * 0.25f + 0.75f) * L;
        rlColor4ub(color.r, color.g, color.b, color.a);
        rlVertex2f(c.x, c.y);
        rlColor4ub(color.r, color.g, color.b, 0);
        rlVertex2f(c.x + cosf(a - h) * l, c.y + sinf(a - h) * l);
        rlColor4ub(color.r, color.g, color.b, 0);
        rlVertex2f(c.x + cosf(a + h) * l, c.y + sinf(a + h) * l);
    }
    rlEnd();
    rlDrawRenderBatchActive();
    rlEnableBackfaceCulling();
}

void DrawSunSigil(Vector2 c, float R, float t) {
    Color bright = Fade(ThemeGoldBright, 0.3f);
    Color big = Fade(ThemeGoldBright, 0.6f);
    Color faint = Fade(ThemeGold, 0.18f);

    DrawRing(c, R - 1.0f, R + 1.0f, 0.0f, 360.0f, 96, bright);
    DrawRing(c, 0.82f * R - 0.5f, 0.82f * R + 0.5f, 0.0f, 360.0f, 96, faint);
    DrawRing(c, 1.18f * R - 0.5f, 1.18f * R + 0.5f, 0.0f, 360.0f, 96, faint);

    for (int i = 0; i < 24; i++) {
        float a = (float)i * 0.2617994f + 0.12f * t;
        Vector2 p = {c.x + cosf(a) * R, c.y + sinf(a) * R};
        if (i % 3 == 0)
            DrawPoly(p, 4, 4.0f, 0.0f, big);
        else
            DrawPoly(p, 4, 2.0f, 0.0f, bright);
    }

    for (int j = 0; j < 2; j++) {
        float r = (float)j * 1.0471976f - 0.08f * t;
        float angles[3] = {r - 1.5707963f, r + 0.5235989f, r + 2.617994f};
        Vector2 corner[3];
        for (int k = 0; k < 3; k++)
            corner[k] = Vector2{c.x + cosf(angles[k]) * 0.8f * R, c.y + sinf(angles[k]) * 0.8f * R};
        for (int k = 0; k < 3; k++) UiLine(corner[k], corner[(k + 1) % 3], 1.0f, faint);
    }

    for (int j = 0; j < 72; j++) {
        float a = (float)j * 0.08726647f - 0.05f * t;
        float outer = (j % 6 == 0) ? 1.26f * R : 1.22f * R;
        Vector2 from = {c.x + cosf(a) * 1.18f * R, c.y + sinf(a) * 1.18f * R};
        Vector2 to = {c.x + cosf(a) * outer, c.y + sinf(a) * outer};
        UiLine(from, to, 1.0f, faint);
    }
}

// The lines of the sky's grid along one axis: every step pixels from the
// sun's centre both ways, the window's edges and the extra line (the seam of
// the two sky bands); ascending, at most SKY_GRID_LINES.
#define SKY_GRID_LINES 128
static int SkyGridLines(float *lines, int size, int centre, int extra) {
    int step = 40;
    if (size / step + 4 > SKY_GRID_LINES) step = size / (SKY_GRID_LINES - 4) + 1;
    int n = 0;
    lines[n++] = 0.0f;
    lines[n++] = (float)size;
    if (extra > 0 && extra < size) lines[n++] = (float)extra;
    for (int v = centre % step; v < size; v += step)
        if (v > 0) lines[n++] = (float)v;
    // Ascending, each line once.
    for (int i = 1; i < n; i++)
        for (int k = i; k > 0 && lines[k - 1] > lines[k]; k--) {
            float swap = lines[k];
            lines[k] = lines[k - 1];
            lines[k - 1] = swap;
        }
    int unique = 0;
    for (int i = 0; i < n; i++)
        if (unique == 0 || lines[i] != lines[unique - 1]) lines[unique++] = lines[i];
    return unique;
}

// The sky's colour at (x, y) with the sun's outer and middle glow over it:
// the band's vertical gradient, then each glow's colour at an alpha that
// falls from its own at the centre to 0 at its radius.
static Color SkyWithGlow(float x, float y, bool lower, int d, int H, Vector2 centre, float M) {
    Color from = lower ? SkyMiddle : SkyTop, to = lower ? SkyBottom : SkyMiddle;
    float t = lower ? (y - (float)(d - 1)) / (float)(H - d + 2) : y / (float)d;
    float c[3] = {from.r + (to.r - from.r) * t, from.g + (to.g - from.g) * t, from.b + (to.b - from.b) * t};
    float distance = sqrtf((x - centre.x) * (x - centre.x) + (y - centre.y) * (y - centre.y));
    const Color glows[2] = {GlowOuter, GlowMiddle};
    const float radii[2] = {0.95f * M, 0.45f * M};
    for (int g = 0; g < 2; g++) {
        float a = (float)glows[g].a / 255.0f * (1.0f - distance / radii[g]);
        if (a <= 0) continue;
        c[0] += ((float)glows[g].r - c[0]) * a;
        c[1] += ((float)glows[g].g - c[1]) * a;
        c[2] += ((float)glows[g].b - c[2]) * a;
    }
    return Color{(unsigned char)(c[0] + 0.5f), (unsigned char)(c[1] + 0.5f), (unsigned char)(c[2] + 0.5f),
                 255};
}

void DrawBackdropSky(int W, int H) {
    float Wf = (float)W, Hf = (float)H;
    float M = Wf < Hf ? Wf : Hf;
    // Two bands, the lower one from a pixel above the seam, and over them
    // the outer and middle sun glow, at the whole-pixel centre: drawn as one
    // opaque layer, a grid of quads whose corners carry the blended colour
    // (the gradients and the glows' falling alphas are straight lines between
    // them, the glows' centre is a corner), instead of three layers over the
    // whole window.
    int d = (int)(Hf * 0.58f);
    Vector2 glowCentre = {(float)(int)(Wf * 0.5f), (float)(int)(Hf * 0.36f)};
    float xs[SKY_GRID_LINES], ys[SKY_GRID_LINES];
    int nx = SkyGridLines(xs, W, (int)glowCentre.x, 0);
    int ny = SkyGridLines(ys, H, (int)glowCentre.y, d - 1);
    for (int j = 0; j + 1 < ny; j++) {
        bool lower = ys[j] >= (float)(d - 1);
        for (int i = 0; i + 1 < nx; i++) {
            const Vector2 corners[4] = {
                {xs[i], ys[j]}, {xs[i], ys[j + 1]}, {xs[i + 1], ys[j + 1]}, {xs[i + 1], ys[j]}};
            Color colors[4];
            for (int k = 0; k < 4; k++)
                colors[k] = SkyWithGlow(corners[k].x, corners[k].y, lower, d, H, glowCentre, M);
            UiShadedQuad(corners, colors);
        }
    }
    UiGradientCircle(glowCentre, 0.16f * M, GlowCore, Transparent(GlowCore));
}

void DrawBackdropRays(int W, int H, float t) {
    float Wf = (float)W, Hf = (float)H;
    float M = Wf < Hf ? Wf : Hf;
    Vector2 sun = {Wf * 0.5f, Hf * 0.36f};
    DrawLightRays(sun, t, 28, 1.25f * M, LongRays, 0.035f, 0.03f);
    DrawLightRays(sun, t, 14, 0.95f * M, ShortRays, 0.06f, -0.02f);
}

void DrawBackdropClouds(int W, int H, float t) {
    float Wf = (float)W, Hf = (float)H;
    // Cloud banks drift right and wrap from Wf + 200 back to -200.
    for (int i = 0; i < 9; i++) {
        float k = (float)i;
        float x = fmodf((k + 6.0f) * t + 211.0f * k, Wf + 400.0f) - 200.0f;
        float y = (sinf(1.3f * k) * 0.03f + 0.8f) * Hf;
        UiEllipse(Vector2{(float)(int)x, (float)(int)y}, 18.0f * k + 220.0f, 8.0f * (float)(i % 3) + 34.0f,
                  CloudBank);
        UiEllipse(Vector2{(float)(int)(x + 60.0f), (float)(int)(y - 10.0f)}, 140.0f, 24.0f, CloudWisp);
    }
}

void DrawBackdropVignette(int W, int H) {
    DrawRectangleGradientV(0, 0, W, H / 5, Color{0, 0, 10, 140}, Color{0, 0, 10, 0});
    DrawRectangleGradientV(0, H - H / 6, W, H / 6, Color{20, 10, 0, 0}, Color{20, 10, 0, 110});
    DrawRectangleGradientH(0, 0, W / 6, H, Color{0, 0, 10, 120}, Color{0, 0, 10, 0});
    DrawRectangleGradientH(W - W / 6, 0, W / 6, H, Color{0, 0, 10, 0}, Color{0, 0, 10, 120});
}

void DrawBackdrop(float t) {
    // Whole logical units that cover every pixel of the window.
    int W = (int)ceilf(UiScreenWidth()), H = (int)ceilf(UiScreenHeight());
    float Wf = (float)W, Hf = (float)H;
    float M = Wf < Hf ? Wf : Hf;

    DrawBackdropSky(W, H);
    DrawBackdropRays(W, H, t);
    DrawSunSigil(Vector2{Wf * 0.5f, Hf * 0.36f}, 0.25f * M, t);
    DrawBackdropClouds(W, H, t);

    // Motes: moved by this frame's time (a stall counts as 0.1 s at most).
    if (!backdropMotesReady) SeedBackdropMotes();
    float dt = GetFrameTime();
    AdvanceBackdropMotes(dt < 0.1f ? dt : 0.1f);
    for (int i = 0; i < BACKDROP_MOTE_COUNT; i++) {
        const BackdropMote *m = &BackdropMotes[i];
        float px = (sinf(m->phase + 0.6f * t) * m->sway + m->xBase) * Wf;
        float py = m->y * Hf;
        float p = sinf(3.0f * m->phase + 2.3f * t);
        Color glow = {255, 226, 150, (unsigned char)(int)((p + 1.0f) * 25.0f)};
        UiGradientCircle(Vector2{(float)(int)px, (float)(int)py}, 5.0f * m->size, glow, Transparent(glow));
        Color core = {255, 252, 236, (unsigned char)(int)((p + 1.0f) * 110.0f)};
        UiGradientCircle(Vector2{px, py}, 0.8f * m->size, core, core);
    }

    DrawBackdropVignette(W, H);
}
