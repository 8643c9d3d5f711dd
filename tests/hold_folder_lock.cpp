// hold_folder_lock.cpp - holds a folder's install lock, as a running install
// does, for the uninstaller's end-to-end test:
//   hold_folder_lock <folder> <release file>
// Takes the lock (exit 1 when it cannot), says "held" on standard output,
// and lets go once the release file exists (or after two minutes).
#include "engine/wide_text.h"
#include "platform/platform.h"

int main(int argc, char **argv) {
    WideChar folder[512], release[512];
    if (argc != 3 || !Utf8ToWide(argv[1], folder, 512) || !Utf8ToWide(argv[2], release, 512)) return 2;
    PlatformFolderLock lock = nullptr;
    if (!PlatformLockFolder(folder, &lock)) return 1;
    PlatformWriteConsole(1, "held\n");
    for (int waited = 0; waited < 120000 && PlatformGetFileAttributes(release) == PLATFORM_INVALID_ATTRIBUTES;
         waited += 20)
        PlatformSleep(20);
    PlatformUnlockFolder(lock);
    return 0;
}
