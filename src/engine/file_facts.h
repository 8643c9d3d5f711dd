// file_facts.h - two small facts the install worker and the wizard's pages
// both ask: whether a path names a file, and a byte count as a player reads it.
#pragma once

#include <cstdint>

// "1.50 GB", "1.00 MB", "1.0 KB", "1023 B": binary units, the text cut to
// capacity. Nothing for a none out or capacity <= 0.
void FormatByteSize(uint64_t bytes, char *out, int capacity);

// The path (UTF-8, at most 511 UTF-16 units) names an existing file that is
// not a folder.
bool RegularFileExists(const char *path);
