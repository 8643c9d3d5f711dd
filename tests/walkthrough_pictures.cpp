// walkthrough_pictures.cpp - checks the four pictures of one walkthrough:
// their size and order, a few fixed points that must show what each page
// draws there, and a per-pixel comparison with our reference pictures.
//   walkthrough_pictures <prefix> <reference folder> [--write-references | --scale n]
// <prefix>_1_intro.png ... <prefix>_4_complete.png are checked; the
// references are walkthrough_1_intro.png ... in the reference folder. With
// --write-references the pictures are copied there instead (after the fixed
// points pass), for when the look changes on purpose.
//
// With --scale n (2 to 4) the pictures are those of a display at n times
// 100 %: n times the size, the fixed points at n times their place, and the
// references scaled up n times (each pixel an n x n block) to compare with.
// The text of such a picture is baked at its own size, sharper than a
// scaled reference's and a little wider here and there, so the comparison
// allows more pixels over the tolerance; it prints the mean absolute
// difference (of the three channels, 0 to 255) beside that share.
#include <raylib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

int failures = 0;

void Fail(const std::string &what) {
    fprintf(stderr, "FAIL: %s\n", what.c_str());
    failures++;
}

bool Near(Color a, Color b, int tolerance) {
    return abs(a.r - b.r) <= tolerance && abs(a.g - b.g) <= tolerance && abs(a.b - b.b) <= tolerance;
}

std::string Text(Color c) {
    char buffer[48];
    snprintf(buffer, sizeof buffer, "(%d, %d, %d)", c.r, c.g, c.b);
    return buffer;
}

// Some pixel of the rectangle is within tolerance of colour.
bool RegionHas(const Image &image, int x, int y, int w, int h, Color color, int tolerance) {
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (Near(GetImageColor(image, i, j), color, tolerance)) return true;
    return false;
}

// Every pixel of the rectangle is; otherwise the first one that is not.
bool RegionIs(const Image &image, int x, int y, int w, int h, Color color, int tolerance, int *badX,
              int *badY) {
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (!Near(GetImageColor(image, i, j), color, tolerance)) {
                *badX = i;
                *badY = j;
                return false;
            }
    return true;
}

struct RegionCheck {
    const char *what;
    int x, y, w, h;
    Color color;
    bool present;
    bool every = false; // every pixel of the region, not only some
};

const Color GoldBright = {255, 222, 128, 255};
const Color Success = {170, 240, 170, 255};
const Color CardFrame = {172, 144, 76, 255}; // ThemeGold at 0.75 over the dark panel

// The current step box's outline is bright gold, the others' is not: a band
// across the top edge of box i of the rail (column x 30, boxes 221 wide).
RegionCheck StepOutline(int i, bool current) {
    return {current ? "current step box outline" : "other step box outline",
            30 + i * 233 + 60,
            63,
            100,
            3,
            GoldBright,
            current};
}

// Against a reference scaled up: its text is a scaled 1x font's, blocky,
// where the picture's is baked at the larger size.
#define SCALED_INTRO 0.10
#define SCALED_LOCATION 0.10
#define SCALED_INSTALLING 0.15
#define SCALED_COMPLETE 0.10

struct Page {
    const char *name;
    int step;
    RegionCheck checks[8];
    int checkCount;
    double allowedDifferent;       // share of pixels that may differ from the reference
    double allowedDifferentScaled; // the same against a reference scaled up
};

const Page pages[4] = {
    {"1_intro",
     0,
     {{"header title VELM in bright gold", 32, 14, 96, 36, GoldBright, true},
      {"PRE-ALPHA chip filled gold", 614, 138, 8, 22, Color{242, 204, 112, 255}, true},
      {"stage notes heading in bright gold", 530, 428, 140, 12, GoldBright, true}},
     3,
     0.01,
     SCALED_INTRO},
    {"2_location",
     1,
     {{"verdict in the success colour", 64, 263, 140, 14, Success, true},
      {"Space Available in the success colour", 282, 229, 60, 14, Success, true},
      // The done step box's one-pixel frame, closed: the row above it, the
      // row below and the columns beside it (box at 30, 64, 221 x 26).
      {"done step box's top edge", 60, 63, 160, 1, Success, true, true},
      {"done step box's bottom edge", 60, 90, 160, 1, Success, true, true},
      {"done step box's left edge", 29, 72, 1, 10, Success, true, true},
      {"done step box's right edge", 251, 72, 1, 10, Success, true, true}},
     6,
     0.01,
     SCALED_LOCATION},
    {"3_installing",
     2,
     {{"progress bar filled at a fifth", 228, 203, 4, 12, Color{232, 207, 140, 255}, true},
      {"log lines in the success colour", 66, 240, 60, 16, Success, true}},
     2,
     0.06,
     SCALED_INSTALLING},
    {"4_complete",
     3,
     {{"emblem's blue diamond", 486, 166, 9, 9, Color{90, 175, 255, 255}, true},
      {"emblem's gold diamond", 476, 166, 6, 6, GoldBright, true},
      {"done step box's top edge", 60, 63, 160, 1, Success, true, true},
      // The summary card's one-pixel frame (card at 58, 236, 864 x 144).
      {"card's top edge", 80, 235, 820, 1, CardFrame, true, true},
      {"card's bottom edge", 80, 380, 820, 1, CardFrame, true, true},
      {"card's left edge", 57, 250, 1, 116, CardFrame, true, true},
      {"card's right edge", 922, 250, 1, 116, CardFrame, true, true}},
     7,
     0.01,
     SCALED_COMPLETE},
};

// A fixed point of a picture at scale times its size.
RegionCheck Scaled(RegionCheck check, int scale) {
    check.x *= scale;
    check.y *= scale;
    check.w *= scale;
    check.h *= scale;
    return check;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr,
                "usage: walkthrough_pictures <prefix> <reference folder> [--write-references | --scale n]\n");
        return 2;
    }
    SetTraceLogLevel(LOG_NONE);
    std::string prefix = argv[1], references = argv[2];
    bool write = argc > 3 && std::string(argv[3]) == "--write-references";
    int scale = 1;
    if (argc > 4 && std::string(argv[3]) == "--scale") scale = atoi(argv[4]);
    if (scale < 1 || scale > 4) {
        fprintf(stderr, "walkthrough_pictures: --scale takes 2, 3 or 4\n");
        return 2;
    }
    const int width = 980 * scale, height = 640 * scale;
    const std::string sizeText = std::to_string(width) + " x " + std::to_string(height);

    std::filesystem::file_time_type previous{};
    bool first = true;
    for (const Page &page : pages) {
        std::string path = prefix + "_" + page.name + ".png";
        std::error_code error;
        auto written = std::filesystem::last_write_time(path, error);
        if (error) {
            Fail(path + " is missing");
            continue;
        }
        if (!first && written < previous)
            Fail(path + " was written before the picture of the page before it");
        previous = written;
        first = false;

        Image image = LoadImage(path.c_str());
        if (image.data == nullptr || image.width != width || image.height != height) {
            Fail(path + ": not a " + sizeText + " picture");
            UnloadImage(image);
            continue;
        }
        ImageFormat(&image, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);

        for (int i = 0; i < 4; i++) {
            RegionCheck check = Scaled(StepOutline(i, i == page.step), scale);
            if (RegionHas(image, check.x, check.y, check.w, check.h, check.color, 10) != check.present)
                Fail(std::string(page.name) + ": step " + std::to_string(i + 1) + ": " + check.what);
        }
        for (int c = 0; c < page.checkCount; c++) {
            const RegionCheck check = Scaled(page.checks[c], scale);
            int badX = 0, badY = 0;
            if (check.every) {
                if (!RegionIs(image, check.x, check.y, check.w, check.h, check.color, 24, &badX, &badY))
                    Fail(std::string(page.name) + ": " + check.what + " (at " + std::to_string(badX) + ", " +
                         std::to_string(badY) + " " + Text(GetImageColor(image, badX, badY)) + ")");
                continue;
            }
            if (RegionHas(image, check.x, check.y, check.w, check.h, check.color, 24) != check.present)
                Fail(std::string(page.name) + ": " + check.what + " (at " + std::to_string(check.x) + ", " +
                     std::to_string(check.y) + " " + Text(GetImageColor(image, check.x, check.y)) + ")");
        }

        std::string referencePath = references + "/walkthrough_" + page.name + ".png";
        if (write) {
            std::filesystem::copy_file(path, referencePath, std::filesystem::copy_options::overwrite_existing,
                                       error);
            if (error) Fail("cannot write " + referencePath);
            UnloadImage(image);
            continue;
        }
        Image reference = LoadImage(referencePath.c_str());
        if (reference.data == nullptr || reference.width != 980 || reference.height != 640) {
            Fail(referencePath + ": missing or not 980 x 640");
        } else {
            ImageFormat(&reference, PIXELFORMAT_UNCOMPRESSED_R8G8B8A8);
            if (scale > 1) ImageResizeNN(&reference, width, height);
            long different = 0;
            double sum = 0;
            for (int y = 0; y < image.height; y++)
                for (int x = 0; x < image.width; x++) {
                    Color a = GetImageColor(image, x, y), b = GetImageColor(reference, x, y);
                    sum += abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b);
                    if (!Near(a, b, 40)) different++;
                }
            double share = (double)different / ((double)image.width * image.height);
            double mean = sum / (3.0 * image.width * image.height);
            double allowed = scale > 1 ? page.allowedDifferentScaled : page.allowedDifferent;
            printf("%s: %.2f %% of the pixels differ from the reference%s (at most %.0f %%), mean absolute "
                   "difference %.2f\n",
                   page.name, share * 100, scale > 1 ? " scaled up" : "", allowed * 100, mean);
            if (share > allowed) Fail(std::string(page.name) + ": too different from the reference");
        }
        UnloadImage(reference);
        UnloadImage(image);
    }
    if (failures > 0) {
        fprintf(stderr, "%d failure(s)\n", failures);
        return 1;
    }
    printf("walkthrough pictures: all checks passed\n");
    return 0;
}
