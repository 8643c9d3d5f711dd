// make_icon.cpp - draws the Velm Setup icon and writes it as a Windows icon
// file with seven 32-bit images (16, 24, 32, 48, 64, 128 and 256 pixels),
// plus the 256-pixel image as raw RGBA for the Linux window icon.
//
// The picture: a dusk-violet rounded tile, a golden sun diamond with a soft
// glow, and a thin gold rim. Everything is computed from distance functions
// with 4x4 supersampling, so every size is drawn crisply at its own scale.
//
// With --uninstall it draws the uninstaller's icon: the same tile at night,
// the sun sinking below a horizon line.
//
//   make_icon [--uninstall] <out.ico> [<out.rgba>]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

struct Rgba {
    float r, g, b, a;
};

static float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
static float Mix(float a, float b, float t) { return a + (b - a) * t; }

// Signed distance to a rounded square of half-size h and corner radius r.
static float RoundedSquare(float x, float y, float h, float r) {
    float qx = std::fabs(x) - h + r, qy = std::fabs(y) - h + r;
    float ox = qx > 0 ? qx : 0, oy = qy > 0 ? qy : 0;
    float inside = qx > qy ? qx : qy;
    return std::sqrt(ox * ox + oy * oy) + (inside < 0 ? inside : 0) - r;
}

// Signed distance to a diamond (a square turned 45 degrees) of radius s.
static float Diamond(float x, float y, float s) { return (std::fabs(x) + std::fabs(y) - s) * 0.70710678f; }

// Over-composites colour c with coverage k onto d.
static void Over(Rgba *d, Rgba c, float k) {
    float a = c.a * Clamp01(k);
    float outA = a + d->a * (1 - a);
    if (outA <= 0) return;
    d->r = (c.r * a + d->r * d->a * (1 - a)) / outA;
    d->g = (c.g * a + d->g * d->a * (1 - a)) / outA;
    d->b = (c.b * a + d->b * d->a * (1 - a)) / outA;
    d->a = outA;
}

static bool Uninstall = false; // draw the uninstaller's icon

// The icon at one point of the unit square (-1..1), before supersampling.
static Rgba Shade(float x, float y) {
    Rgba out = {0, 0, 0, 0};
    float tile = RoundedSquare(x, y, 0.94f, 0.26f);
    if (tile > 0) return out;
    // Dusk sky: deep violet above, ember rose toward the bottom.
    float t = Clamp01((y + 1) * 0.5f);
    Rgba sky = {Mix(0.13f, 0.42f, t * t), Mix(0.09f, 0.17f, t), Mix(0.27f, 0.30f, t), 1};
    if (Uninstall) sky = Rgba{Mix(0.08f, 0.16f, t), Mix(0.10f, 0.20f, t), Mix(0.22f, 0.36f, t), 1};
    Over(&out, sky, 1);
    // The uninstaller's sun has sunk halfway below the horizon at y = 0.18.
    const float horizon = 0.18f;
    if (Uninstall && y > horizon) {
        Over(&out, Rgba{0.90f, 0.70f, 0.32f, 1}, y < horizon + 0.07f ? 1 : 0);
        Over(&out, Rgba{0.90f, 0.70f, 0.32f, 1}, tile > -0.05f ? 1 : 0);
        return out;
    }
    // Glow around the sun.
    float radius = std::sqrt(x * x + y * y);
    Over(&out, Rgba{1.0f, 0.78f, 0.36f, 1}, 0.55f * std::exp(-radius * radius * 4.5f));
    // Four thin rays.
    float ray = std::fmin(std::fabs(x), std::fabs(y));
    Over(&out, Rgba{1.0f, 0.86f, 0.52f, 1}, (1 - Clamp01(ray * 30)) * Clamp01(1.1f - radius) * 0.6f);
    // The sun diamond, with a lighter inner diamond.
    float outer = Diamond(x, y, 0.56f);
    Over(&out, Rgba{0.86f, 0.62f, 0.20f, 1}, outer < 0 ? 1 : 0);
    float inner = Diamond(x, y + 0.02f, 0.36f);
    Over(&out, Rgba{1.0f, 0.90f, 0.58f, 1}, inner < 0 ? 1 : 0);
    // Gold rim of the tile.
    Over(&out, Rgba{0.90f, 0.70f, 0.32f, 1}, tile > -0.05f ? 1 : 0);
    return out;
}

// One image of size n as bottom-to-top BGRA rows (the icon file's order).
static std::vector<uint8_t> Render(int n, bool bottomUp) {
    std::vector<uint8_t> pixels((size_t)n * n * 4);
    const int ss = 4;
    for (int py = 0; py < n; py++) {
        for (int px = 0; px < n; px++) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; sy++) {
                for (int sx = 0; sx < ss; sx++) {
                    float x = ((px + (sx + 0.5f) / ss) / n) * 2 - 1;
                    float y = ((py + (sy + 0.5f) / ss) / n) * 2 - 1;
                    Rgba c = Shade(x, y);
                    r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
                }
            }
            float count = (float)(ss * ss);
            uint8_t *p = &pixels[((size_t)(bottomUp ? n - 1 - py : py) * n + px) * 4];
            float alpha = a / count;
            float inv = a > 0 ? 1.0f / a : 0;
            p[0] = (uint8_t)std::lround(Clamp01(b * inv) * 255);
            p[1] = (uint8_t)std::lround(Clamp01(g * inv) * 255);
            p[2] = (uint8_t)std::lround(Clamp01(r * inv) * 255);
            p[3] = (uint8_t)std::lround(Clamp01(alpha) * 255);
        }
    }
    return pixels;
}

static void Put16(std::vector<uint8_t> *out, uint32_t v) {
    out->push_back((uint8_t)v);
    out->push_back((uint8_t)(v >> 8));
}
static void Put32(std::vector<uint8_t> *out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

static bool WriteAll(const char *path, const std::vector<uint8_t> &bytes) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--uninstall") == 0) {
        Uninstall = true;
        argv++;
        argc--;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_icon [--uninstall] <out.ico> [<out.rgba>]\n");
        return 2;
    }
    static const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
    const int count = (int)(sizeof sizes / sizeof sizes[0]);
    std::vector<std::vector<uint8_t>> images;
    for (int n : sizes) {
        // A DIB image: header, BGRA rows bottom-up, then a 1-bit AND mask
        // (all zero: the alpha channel decides) with rows padded to 4 bytes.
        std::vector<uint8_t> dib;
        Put32(&dib, 40);
        Put32(&dib, (uint32_t)n);
        Put32(&dib, (uint32_t)n * 2);
        Put16(&dib, 1);
        Put16(&dib, 32);
        for (int i = 0; i < 6; i++) Put32(&dib, 0);
        std::vector<uint8_t> pixels = Render(n, true);
        dib.insert(dib.end(), pixels.begin(), pixels.end());
        size_t maskRow = (size_t)((n + 31) / 32) * 4;
        dib.insert(dib.end(), maskRow * n, 0);
        images.push_back(dib);
    }
    std::vector<uint8_t> ico;
    Put16(&ico, 0);
    Put16(&ico, 1); // icon
    Put16(&ico, (uint32_t)count);
    uint32_t offset = 6 + 16 * (uint32_t)count;
    for (int i = 0; i < count; i++) {
        ico.push_back((uint8_t)(sizes[i] == 256 ? 0 : sizes[i]));
        ico.push_back((uint8_t)(sizes[i] == 256 ? 0 : sizes[i]));
        ico.push_back(0); // no palette
        ico.push_back(0);
        Put16(&ico, 1);  // planes
        Put16(&ico, 32); // bits per pixel
        Put32(&ico, (uint32_t)images[i].size());
        Put32(&ico, offset);
        offset += (uint32_t)images[i].size();
    }
    for (const std::vector<uint8_t> &image : images) ico.insert(ico.end(), image.begin(), image.end());
    if (!WriteAll(argv[1], ico)) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    if (argc >= 3) {
        std::vector<uint8_t> rgba = Render(256, false);
        for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]); // BGRA -> RGBA
        if (!WriteAll(argv[2], rgba)) {
            std::fprintf(stderr, "make_icon: cannot write %s\n", argv[2]);
            return 1;
        }
    }
    return 0;
}
