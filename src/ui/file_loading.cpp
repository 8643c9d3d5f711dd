// file_loading.cpp - raylib's two file-loading callbacks over the data
// packages, and setting them up.
#include "ui/file_loading.h"

#include "engine/archive.h"
#include "vfs/vfs.h"

#include <raylib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

// VfsReadFile into a MemAlloc buffer with a zero byte after the file.
static unsigned char *LoadThroughPackages(const char *fileName, int *dataSize) {
    if (dataSize != nullptr) *dataSize = 0;
    if (fileName == nullptr) return nullptr;
    uint64_t size = 0;
    uint8_t *data = VfsReadFile(fileName, &size);
    if (data == nullptr) return nullptr;
    if (size > VFS_MAX_FILE_SIZE) {
        free(data);
        return nullptr;
    }
    unsigned char *out = (unsigned char *)MemAlloc((unsigned int)size + 1);
    if (out == nullptr) {
        free(data);
        return nullptr;
    }
    memcpy(out, data, (size_t)size);
    out[size] = 0;
    free(data);
    if (dataSize != nullptr) *dataSize = (int)size;
    return out;
}

unsigned char *UiLoadFileData(const char *fileName, int *dataSize) {
    return LoadThroughPackages(fileName, dataSize);
}

char *UiLoadFileText(const char *fileName) { return (char *)LoadThroughPackages(fileName, nullptr); }

void UiInstallFileLoading(void) {
    VfsSetCodec(InflateStreamInto);
    VfsMountDefaultPackages();
    SetLoadFileDataCallback(UiLoadFileData);
    SetLoadFileTextCallback(UiLoadFileText);
}
