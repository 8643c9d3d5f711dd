// key_file.h - reading a key file: exactly 64 hexadecimal characters (the 32
// key bytes), surrounding whitespace ignored. The key is never echoed: an
// error message names the file, never its content.
#pragma once

#include <cstdint>
#include <string>

#define KEY_FILE_MAX_SIZE 4096 // anything longer cannot be a key file

// Fills key from the file at path. On failure key is zeroed and error holds
// "key file <path> must hold 64 hexadecimal characters", or why the file
// could not be read.
bool ReadKeyFile(const char *path, uint8_t key[32], std::string *error);

// Overwrites a key (or anything derived from one) so the compiler cannot
// drop the stores.
void WipeKey(void *data, size_t length);
