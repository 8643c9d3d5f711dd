// support_log.cpp - see support_log.h.
#include "engine/support_log.h"

#include "engine/wide_text.h"
#include "platform/platform.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

enum { LOG_PATH_UNITS = 1024, LOG_TEXT_SIZE = 1000 };

static PlatformFile LogFile;
static PlatformLock LogLock;

bool SupportLogOpen(const char *path, char *error, int capacity) {
    SupportLogClose();
    WideChar wide[LOG_PATH_UNITS];
    if (path == nullptr || path[0] == 0 || !Utf8ToWide(path, wide, LOG_PATH_UNITS)) {
        snprintf(error, (size_t)capacity, "Cannot write the log %s: the name is empty or too long",
                 path != nullptr ? path : "");
        return false;
    }
    PlatformLock lock = PlatformCreateLock();
    PlatformFile file = lock != nullptr ? PlatformCreateFile(wide, PLATFORM_CREATE_REPLACE) : nullptr;
    if (file == nullptr) {
        unsigned long code = lock != nullptr ? (unsigned long)PlatformLastError() : 8ul;
        if (lock != nullptr) PlatformDestroyLock(lock);
        snprintf(error, (size_t)capacity, "Cannot write the log %s (Windows error %lu)", path, code);
        return false;
    }
    LogLock = lock;
    LogFile = file;
    return true;
}

bool SupportLogIsOpen(void) { return LogFile != nullptr; }

// The local time "YYYY-MM-DD HH:MM:SS.mmm" into out.
static void FormatNow(char *out, size_t capacity) {
    auto now = std::chrono::system_clock::now();
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    time_t seconds = (time_t)(ms / 1000);
    struct tm *local = localtime(&seconds); // under LogLock: the one caller at a time
    if (local == nullptr) {
        snprintf(out, capacity, "%lld.%03lld", ms / 1000, ms % 1000);
        return;
    }
    snprintf(out, capacity, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local->tm_year + 1900, local->tm_mon + 1,
             local->tm_mday, local->tm_hour, local->tm_min, local->tm_sec, (int)(ms % 1000));
}

void SupportLogLine(const char *format, ...) {
    if (LogFile == nullptr) return;
    char text[LOG_TEXT_SIZE + 1];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);

    PlatformEnterLock(LogLock);
    if (LogFile != nullptr) {
        char line[32 + 4 * LOG_TEXT_SIZE + 3];
        FormatNow(line, 32);
        size_t used = strlen(line);
        line[used++] = ' ';
        line[used++] = ' ';
        for (const unsigned char *p = (const unsigned char *)text; *p != 0; p++) {
            if (*p < 0x20 || *p == 0x7F)
                used += (size_t)snprintf(line + used, sizeof line - used, "\\x%02x", *p);
            else
                line[used++] = (char)*p;
        }
        line[used++] = '\r';
        line[used++] = '\n';
        uint32_t written = 0;
        PlatformWriteFile(LogFile, line, (uint32_t)used, &written); // a failed write loses this line only
    }
    PlatformLeaveLock(LogLock);
}

void SupportLogCommandLine(int argc, char **argv) {
    if (LogFile == nullptr) return;
    char text[LOG_TEXT_SIZE];
    size_t used = (size_t)snprintf(text, sizeof text, "Command line:");
    for (int i = 1; i < argc && used < sizeof text; i++)
        used += (size_t)snprintf(text + used, sizeof text - used, " \"%s\"", argv[i]);
    SupportLogLine("%s", text);
}

void SupportLogClose(void) {
    if (LogFile == nullptr) return;
    PlatformEnterLock(LogLock);
    PlatformFile file = LogFile;
    LogFile = nullptr;
    PlatformLeaveLock(LogLock);
    PlatformCloseFile(file);
    PlatformDestroyLock(LogLock);
    LogLock = nullptr;
}
