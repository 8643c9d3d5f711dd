// listed_sizes.h - the sizes of files below an install folder as their
// folders' listings give them: each folder listed once, on the first look
// at a file in it, so a look at thousands of files costs one listing per
// folder rather than an open per file. For quick checks only (a link may
// show as the file it leads to); nothing is read or written through it.
#pragma once

#include "engine/install_folder.h"

#include <cstdint>

typedef struct ListedSizes {
    InstallFolder *folder;
    // Open-addressing sets of relative paths (ASCII case folded, "\"):
    // the folders listed, and the plain files they hold with their sizes.
    char **folders;
    uint32_t folderCapacity, folderCount;
    char **files;
    uint64_t *sizes;
    uint32_t fileCapacity, fileCount;
    bool failed; // out of memory: every look says "not there"
} ListedSizes;

void InitListedSizes(ListedSizes *sizes, InstallFolder *folder);
void FreeListedSizes(ListedSizes *sizes);

// Whether relative is a file (not a folder, not a link as the listing shows
// it) in its folder's listing; its size into *size.
bool ListedFileSize(ListedSizes *sizes, const char *relative, uint64_t *size);
