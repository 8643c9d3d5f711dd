// install_space.cpp - see install_space.h.
#include "engine/install_space.h"

// Compares a run's byte count with the free space; a sum saturated at UINT64_MAX is refused by
// InstallSpaceCovers.
uint64_t InstallBytesNeeded(const PayloadManifest *manifest, bool installServer) {
    uint64_t needed = manifest->clientBytes;
    if (installServer) {
        uint64_t server = manifest->serverBytes;
        needed = server > UINT64_MAX - needed ? UINT64_MAX : needed + server;
    }
    return needed;
}

bool InstallSpaceCovers(uint64_t freeBytes, uint64_t needed) {
    // Tested before adding, since a wrapped sum would look small.
    if (needed > UINT64_MAX - INSTALL_SPACE_MARGIN) return false;
    return freeBytes >= needed + INSTALL_SPACE_MARGIN;
}
