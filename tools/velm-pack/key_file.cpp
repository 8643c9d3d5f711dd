// key_file.cpp - the key file reader, on the same decoder the setup program
// uses for its built-in keys.
#include "key_file.h"

#include "engine/keys.h"
#include "input_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

void WipeKey(void *data, size_t length) {
    volatile uint8_t *v = (volatile uint8_t *)data;
    while (length-- > 0) *v++ = 0;
}

bool ReadKeyFile(const char *path, uint8_t key[32], std::string *error) {
    memset(key, 0, 32);
    // A regular file only: a FIFO or a device given here would never end
    // the read.
    int fd;
    uint64_t size;
    if (!OpenInputFile(path, "key file", INPUT_FOLLOW_LINK, &fd, &size, nullptr, error)) return false;
    char text[KEY_FILE_MAX_SIZE + 2];
    size_t length = 0;
    ssize_t n = 1;
    while (n > 0 && length < sizeof text - 1) {
        n = read(fd, text + length, sizeof text - 1 - length);
        if (n < 0 && errno == EINTR)
            n = 1;
        else if (n > 0)
            length += (size_t)n;
    }
    int readErrno = errno;
    close(fd);
    if (n < 0) {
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
