// bench_wizard.cpp - how long the wizard takes to draw a frame of each page,
// backdrop included, at 980 x 640 with no frame-rate cap, and in how many
// draw calls. Baselines from the same run: an empty frame (clear only), the
// backdrop alone, and the floor: the same frame with only the full-window
// layers (the sky with the sun's glow, the two ray fans, the cloud banks and
// the vignette), which no page can go below. Prints milliseconds per frame
// (wall clock and the process's CPU time, which includes the software
// renderer's threads; the best of five runs, as the machine is shared),
// frames per second beside the goal of 60, and the GL draw calls per frame
// beside those each page took before (kept or more).
//   bench_wizard [frames per page] [--no-msaa]
#include "engine/install.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "ui/fonts.h"
#include "setup/pages.h"
#include "ui/file_loading.h"
#include "vfs/vfs.h"

#include <raylib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double ProcessSeconds() { return (double)clock() / CLOCKS_PER_SEC; }

// ---------------------------------------------------------------------------
// Draw calls: raylib reaches GL through the entry points its loader filled
// in at InitWindow; the bench puts counting ones in front of the two that
// draw (raylib's batch draws quads with glDrawElements, triangles and lines
// with glDrawArrays).
// ---------------------------------------------------------------------------
extern "C" {
typedef void (*GlDrawArrays)(unsigned int mode, int first, int count);
typedef void (*GlDrawElements)(unsigned int mode, int count, unsigned int type, const void *indices);
extern GlDrawArrays glad_glDrawArrays;
extern GlDrawElements glad_glDrawElements;
}

GlDrawArrays realDrawArrays;
GlDrawElements realDrawElements;
long elementDraws, arrayDraws, triangles;

void CountDrawArrays(unsigned int mode, int first, int count) {
    arrayDraws++;
    triangles += mode == 4 ? count / 3 : count / 2;
    realDrawArrays(mode, first, count);
}

void CountDrawElements(unsigned int mode, int count, unsigned int type, const void *indices) {
    elementDraws++;
    triangles += count / 3;
    realDrawElements(mode, count, type, indices);
}

bool CountDrawCalls(void) {
    if (glad_glDrawArrays == nullptr || glad_glDrawElements == nullptr) return false;
    realDrawArrays = glad_glDrawArrays;
    realDrawElements = glad_glDrawElements;
    glad_glDrawArrays = CountDrawArrays;
    glad_glDrawElements = CountDrawElements;
    return true;
}

struct Figures {
    double wallMs, cpuMs, fps;
    long quadDraws, triangleDraws; // per frame: glDrawElements, glDrawArrays
    long triangles;                // per frame, lines counted as one each
};

// The best of five runs of frames / 5 frames each, after a warm-up
// (textures, shaders, first batches); draw calls of the last frame.
template <typename Frame> Figures Measure(int frames, Frame frame) {
    for (int i = 0; i < 20; i++) frame();
    elementDraws = arrayDraws = triangles = 0;
    frame();
    Figures best = {1e30, 0, 0, elementDraws, arrayDraws, triangles};
    int run = frames / 5 > 1 ? frames / 5 : 1;
    for (int r = 0; r < 5; r++) {
        double wall0 = GetTime(), cpu0 = ProcessSeconds();
        for (int i = 0; i < run; i++) frame();
        double wall = GetTime() - wall0, cpu = ProcessSeconds() - cpu0;
        if (wall * 1000 / run < best.wallMs) {
            best.wallMs = wall * 1000 / run;
            best.cpuMs = cpu * 1000 / run;
            best.fps = run / wall;
        }
    }
    return best;
}

bool msaa = true;

// One line: the figures, the draw calls, and the goal of 60 frames a second
// without multisampling (met or short); a short page also shows the floor.
// Each page's draw calls a frame when the window took the monitor's scale
// (counted by this bench then, with and without MSAA): one batch, plus the
// two ray fans, which end their own, and on the location page the folder
// field's clip. A page drawn in more is short of keeping them.
const long DrawCallsBefore[4] = {4, 6, 4, 4};

void Print(const char *name, Figures f, const Figures *floor) {
    printf("%-24s %7.2f ms wall %7.2f ms CPU %6.1f fps  %3ld draw calls (%ld of triangles) %6ld triangles",
           name, f.wallMs, f.cpuMs, f.fps, f.quadDraws + f.triangleDraws, f.triangleDraws, f.triangles);
    if (floor == nullptr) {
        printf("\n");
        return;
    }
    printf("  60 fps%s: %s", msaa ? " (4x MSAA, goal is without)" : "", f.fps >= 60 ? "met" : "short");
    if (f.fps < 60) printf(" (floor %.1f fps)", floor->fps);
    printf("\n");
}

// The frame with only its full-window layers.
void DrawFloorFrame(void) {
    int W = GetScreenWidth(), H = GetScreenHeight();
    BeginDrawing();
    ClearBackground(BLACK);
    DrawBackdropSky(W, H);
    DrawBackdropRays(W, H, Setup.animTime += 1.0f / 60);
    DrawBackdropClouds(W, H, Setup.animTime);
    DrawBackdropVignette(W, H);
    EndDrawing();
}

// A run half way through, with a full log, as the installing page shows it.
void FillProgress(void) {
    EnterLock(Install.lock);
    Install.running = true;
    Install.progress = 0.5f;
    snprintf(Install.status, sizeof Install.status, "Extracting assets/forest/oak_07.mesh...");
    snprintf(Install.job.folder, sizeof Install.job.folder, "C:\\Games\\Velm");
    Install.job.installServer = true;
    Install.job.registerUninstaller = true;
    Install.logCount = INSTALL_LOG_LINES;
    for (int i = 0; i < INSTALL_LOG_LINES; i++) {
        snprintf(Install.logText[i], sizeof Install.logText[i], "[OK] assets/forest/oak_%02d.mesh", i);
        snprintf(Install.logDetail[i], sizeof Install.logDetail[i], "%d.%d KB", 100 + i, i);
    }
    LeaveLock(Install.lock);
}

} // namespace

int main(int argc, char **argv) {
    int frames = 300;
    for (int i = 1; i < argc; i++) {
        if (std::string(argv[i]) == "--no-msaa")
            msaa = false;
        else
            frames = atoi(argv[i]);
    }
    if (frames < 10) frames = 10;
    SetTraceLogLevel(LOG_WARNING);
    SetConfigFlags(msaa ? FLAG_MSAA_4X_HINT : 0); // no vsync, no cap: as fast as it goes
    InitWindow(980, 640, "Velm wizard bench");
    if (!IsWindowReady()) {
        fprintf(stderr, "bench_wizard: no window (is there an X display?)\n");
        return 1;
    }
    SetTargetFPS(0);
    UiInstallFileLoading();
    LoadWidgetFonts();
    LoadPageFonts();
    PackFontAtlas();

    ResetSetupState();
    Install.lock = CreateLock();
    Setup.payloadReady = true;
    snprintf(Manifest.versionText, sizeof Manifest.versionText, "0.2.17");
    snprintf(Manifest.stageText, sizeof Manifest.stageText, "Pre-Alpha");
    Manifest.buildNumber = 27;
    Manifest.entryCount = 43;
    Manifest.clientBytes = 4000000;
    Manifest.serverBytes = 575000;
    snprintf(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text, "C:\\Games\\Velm");
    AssessInstallLocation(true);
    FillProgress();

    bool counting = CountDrawCalls();
    printf("wizard frames at 980 x 640, %s, no frame-rate cap, best of 5 runs of %d frames each%s\n",
           msaa ? "4x MSAA asked for" : "no MSAA", frames / 5,
           counting ? "" : " (draw calls not counted: GL entry points not found)");
    Figures empty = Measure(frames, [] {
        BeginDrawing();
        ClearBackground(BLACK);
        EndDrawing();
    });
    Print("empty frame (baseline)", empty, nullptr);
    Figures backdrop = Measure(frames, [] {
        BeginDrawing();
        ClearBackground(BLACK);
        DrawBackdrop(Setup.animTime += 1.0f / 60);
        EndDrawing();
    });
    Print("backdrop alone", backdrop, nullptr);
    Figures floor = Measure(frames, [] { DrawFloorFrame(); });
    Print("floor: full-window only", floor, nullptr);
    const char *names[4] = {"intro page", "location page", "installing page", "completion page"};
    for (int page = PAGE_INTRO; page <= PAGE_COMPLETE; page++) {
        Setup.page = (WizardPage)page;
        Figures figures = Measure(frames, [] { DrawWizardFrame(); });
        Print(names[page], figures, &floor);
        long draws = figures.quadDraws + figures.triangleDraws;
        if (counting)
            printf("%-24s %ld draw calls, %ld before: %s\n", "", draws, DrawCallsBefore[page],
                   draws <= DrawCallsBefore[page] ? "kept" : "short");
    }

    DestroyLock(Install.lock);
    Install.lock = nullptr;
    UnloadPageFonts();
    UnloadWidgetFonts();
    UnloadFontAtlas();
    CloseWindow();
    return 0;
}
