// vfs_internal.h - what the package reader and the file hooks share: little-
// endian reads, files opened by UTF-8 path with 64-bit positions, the codec
// and key handling.
#pragma once

#include "engine/byte_order.h"
#include "vfs/vfs.h"

#include <cstdint>
#include <cstdio>

// A path names an existing item that is not a folder.
bool VfsIsRegularFile(const char *path);
// Opens a path for reading bytes (through the platform's drive map); none
// when it cannot be converted or opened.
FILE *VfsOpenForReading(const char *path);
// The file's length by a 64-bit seek to its end, then back to its start.
bool VfsFileLength(FILE *file, uint64_t *length);
// A 64-bit seek from the start.
bool VfsSeek(FILE *file, uint64_t offset);

// The codec, when one is set.
VfsDecoder VfsGetCodec(void);

// The key to use: a copy of key, or PackageKey when key is none.
bool VfsResolveKey(const uint8_t *key, uint8_t out[32]);
void VfsWipe(void *bytes, uint64_t size);

// Normalises path into out (capacity bytes, cut to capacity - 1) and returns
// the full length of the result; *complete is false when the path was longer
// than the 1023-byte working copy or the result did not fit.
uint64_t VfsNormaliseInto(const char *path, char *out, uint64_t capacity, bool *complete);
