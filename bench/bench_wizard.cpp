// bench_wizard.cpp - how long the wizard takes to draw a frame of each page,
// backdrop included, at 980 x 640 with 4x multisampling asked for and no
// frame-rate cap. Baselines from the same run: an empty frame (clear only)
// and the backdrop alone. Prints milliseconds per frame (wall clock and the
// process's CPU time, which includes the software renderer's threads) and
// frames per second.
//   bench_wizard [frames per page] [--no-msaa]
#include "engine/install.h"
#include "engine/payload.h"
#include "setup/location.h"
#include "setup/setup.h"
#include "setup/wizard.h"
#include "ui/fonts.h"
#include "ui/pages.h"
#include "vfs/vfs.h"

#include <raylib.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

double ProcessSeconds() { return (double)clock() / CLOCKS_PER_SEC; }

struct Figures {
    double wallMs, cpuMs, fps;
};

template <typename Frame> Figures Measure(int frames, Frame frame) {
    for (int i = 0; i < 20; i++) frame(); // warm-up: textures, shaders, first batches
    double wall0 = GetTime(), cpu0 = ProcessSeconds();
    for (int i = 0; i < frames; i++) frame();
    double wall = GetTime() - wall0, cpu = ProcessSeconds() - cpu0;
    return Figures{wall * 1000 / frames, cpu * 1000 / frames, frames / wall};
}

void Print(const char *name, Figures f, Figures empty) {
    printf("%-22s %8.2f ms/frame wall  %8.2f ms/frame CPU  %7.1f fps  %5.2fx the empty frame  %s\n", name,
           f.wallMs, f.cpuMs, f.fps, f.wallMs / empty.wallMs, f.fps >= 60 ? "(60 fps: yes)" : "(60 fps: NO)");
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
    bool msaa = true;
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
    VfsInstallHooks();
    LoadWidgetFonts();
    LoadPageFonts();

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

    printf("wizard frames at 980 x 640, %s, no frame-rate cap, %d frames each\n",
           msaa ? "4x MSAA asked for" : "no MSAA", frames);
    Figures empty = Measure(frames, [] {
        BeginDrawing();
        ClearBackground(BLACK);
        EndDrawing();
    });
    Print("empty frame (baseline)", empty, empty);
    Figures backdrop = Measure(frames, [] {
        BeginDrawing();
        ClearBackground(BLACK);
        DrawBackdrop(Setup.animTime += 1.0f / 60);
        EndDrawing();
    });
    Print("backdrop alone", backdrop, empty);
    const char *names[4] = {"intro page", "location page", "installing page", "completion page"};
    for (int page = PAGE_INTRO; page <= PAGE_COMPLETE; page++) {
        Setup.page = (WizardPage)page;
        Print(names[page], Measure(frames, [] { DrawWizardFrame(); }), empty);
    }

    DestroyLock(Install.lock);
    Install.lock = nullptr;
    UnloadPageFonts();
    UnloadWidgetFonts();
    CloseWindow();
    return 0;
}
