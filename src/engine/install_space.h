// install_space.h - the room an install run needs on its drive. The
// wizard's location page shows this rule, and the install worker applies it
// before it removes anything, for the wizard and the silent install alike.
#pragma once

#include "engine/payload.h"

#include <cstdint>

// Bytes of room wanted on top of the files themselves.
#define INSTALL_SPACE_MARGIN 1048576ull

// The text for a drive with too little room.
#define INSTALL_SPACE_TEXT "Not enough free disk space on the selected drive."

// The bytes of the files a run writes: clientBytes, plus serverBytes with the
// world server. Saturates instead of wrapping.
uint64_t InstallBytesNeeded(const PayloadManifest *manifest, bool installServer);

// freeBytes covers needed plus INSTALL_SPACE_MARGIN.
bool InstallSpaceCovers(uint64_t freeBytes, uint64_t needed);
