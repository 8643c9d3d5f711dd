// key_file.cpp - the key file reader, on the same decoder the setup program
// uses for its built-in keys.
#include "key_file.h"

#include "engine/keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void WipeKey(void *data, size_t length) {
    volatile uint8_t *v = (volatile uint8_t *)data;
    while (length-- > 0) *v++ = 0;
}

bool ReadKeyFile(const char *path, uint8_t key[32], std::string *error) {
    memset(key, 0, 32);
    FILE *f = fopen(path, "rb");
    if (f == nullptr) {
        *error = std::string("cannot read key file ") + path + ": " + strerror(errno);
        return false;
    }
    char text[KEY_FILE_MAX_SIZE + 2];
    size_t length = fread(text, 1, sizeof text - 1, f);
    bool failed = ferror(f) != 0;
    int readErrno = errno;
    fclose(f);
    if (failed) {
        WipeKey(text, sizeof text);
        *error = std::string("cannot read key file ") + path + ": " + strerror(readErrno);
        return false;
    }
    text[length] = 0;
    // A NUL inside would end the text early and hide what follows it.
    bool ok = length <= KEY_FILE_MAX_SIZE && memchr(text, 0, length) == nullptr && DecodeKeyText(text, key);
    WipeKey(text, sizeof text);
    if (!ok) {
        memset(key, 0, 32);
        *error = std::string("key file ") + path + " must hold 64 hexadecimal characters";
    }
    return ok;
}
