// file_loading.h - raylib's file loading through the mounted data packages:
// the toolkit's fonts and pictures come from velm_assets.vpak when the disk
// has no file of that name.
//
// Main thread only, like raylib.
#pragma once

// The LoadFileData and LoadFileText callbacks: VfsReadFile into a MemAlloc
// buffer (UnloadFileData / UnloadFileText release it); none, with *dataSize
// 0, on failure or for a file above VFS_MAX_FILE_SIZE.
unsigned char *UiLoadFileData(const char *fileName, int *dataSize);
char *UiLoadFileText(const char *fileName);

// Sets the package codec, mounts the standard packages and sets both
// callbacks. Once, after the window exists and before the fonts load.
void UiInstallFileLoading(void);
