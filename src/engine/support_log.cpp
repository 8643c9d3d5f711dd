// support_log.cpp - see support_log.h.
#include "engine/support_log.h"

#include "engine/installed_release.h"
#include "engine/wide_text.h"
#include "platform/platform.h"
#include "platform/limits.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

enum { LOG_PATH_UNITS = LONG_PATH_SIZE, LOG_PATH_BYTES = 3 * LOG_PATH_UNITS, LOG_TEXT_SIZE = 1000 };

static std::atomic<PlatformFile> LogFile; // cleared under LogLock; read without it to skip a line early
static PlatformLock LogLock;
static char LogPath[LOG_PATH_BYTES]; // as the player gave it, for the texts

// Whether the folder of the full path, or a folder above it, holds one of
// INSTALL_MARK_NAMES; that folder into install (capacity bytes) when it does.
static bool InInstallFolder(const WideChar *full, char *install, int capacity) {
    int length = PlatformWideLength(full);
    WideChar probe[LOG_PATH_UNITS + 64];
    // Each "\" after the first unit ends a folder (with it, a drive's root):
    // the name of a mark is put after it.
    for (int slash = length - 1; slash > 0; slash--) {
        if (full[slash] != u'\\') continue;
        for (const char *mark : INSTALL_MARK_NAMES) {
            int used = slash + 1;
            memcpy(probe, full, (size_t)used * sizeof(WideChar));
            for (const char *c = mark; *c != 0; c++) probe[used++] = (WideChar)(unsigned char)*c;
            probe[used] = 0;
            if (PlatformGetFileAttributes(probe) == PLATFORM_INVALID_ATTRIBUTES) continue;
            probe[full[slash - 1] == u':' ? slash + 1 : slash] = 0; // "C:\Games\Velm", "C:\"
            if (!WideToUtf8(probe, install, capacity)) snprintf(install, (size_t)capacity, "%s", "?");
            return true;
        }
    }
    return false;
}

// The full path with its folder as it really lies (links on the way
// resolved) into real; false when the folder does not open or it does not
// fit.
static bool RealPlace(const WideChar *full, WideChar *real, int capacity) {
    int slash = PlatformWideLength(full) - 1;
    while (slash > 0 && full[slash] != u'\\') slash--;
    if (slash <= 0 || full[slash + 1] == 0) return false;
    WideChar folder[LOG_PATH_UNITS];
    int folderLength = full[slash - 1] == u':' ? slash + 1 : slash; // "C:\" keeps its backslash
    memcpy(folder, full, (size_t)folderLength * sizeof(WideChar));
    folder[folderLength] = 0;
    if (!PlatformResolveFolder(folder, real, (uint32_t)capacity)) return false;
    int used = PlatformWideLength(real);
    if (used > 0 && real[used - 1] == u'\\') used--;
    int nameLength = PlatformWideLength(full + slash);
    if (used + nameLength + 1 > capacity) return false;
    memcpy(real + used, full + slash, (size_t)(nameLength + 1) * sizeof(WideChar));
    return true;
}

bool SupportLogOpen(const char *path, char *error, int capacity) {
    SupportLogClose();
    WideChar wide[LOG_PATH_UNITS], full[LOG_PATH_UNITS];
    uint32_t fullLength = 0;
    if (path == nullptr || path[0] == 0 || !Utf8ToWide(path, wide, LOG_PATH_UNITS) ||
        (fullLength = PlatformGetFullPathName(wide, full, LOG_PATH_UNITS)) == 0 ||
        fullLength >= LOG_PATH_UNITS) {
        snprintf(error, (size_t)capacity, "Cannot write the log %s: the name is empty or too long",
                 path != nullptr ? path : "");
        return false;
    }
    // In an install of ours as the path names it, or as its folder really
    // lies (a link on the way into one).
    char install[LOG_PATH_BYTES];
    WideChar real[LOG_PATH_UNITS];
    if (InInstallFolder(full, install, sizeof install) ||
        (RealPlace(full, real, LOG_PATH_UNITS) && InInstallFolder(real, install, sizeof install))) {
        snprintf(error, (size_t)capacity, "Cannot write the log %s: it lies in the install folder %s", path,
                 install);
        return false;
    }
    PlatformLock lock = PlatformCreateLock();
    PlatformLogFileRefusal refusal = PLATFORM_LOG_FILE_NOT_REFUSED;
    PlatformFile file = lock != nullptr ? PlatformCreateLogFile(full, &refusal) : nullptr;
    if (file == nullptr) {
        unsigned long code = lock != nullptr ? (unsigned long)PlatformLastError() : 8ul;
        if (lock != nullptr) PlatformDestroyLock(lock);
        if (refusal == PLATFORM_LOG_FILE_NOT_PLAIN)
            snprintf(error, (size_t)capacity, "Cannot write the log %s: not a regular file", path);
        else if (refusal == PLATFORM_LOG_FILE_LINK)
            snprintf(error, (size_t)capacity, "Cannot write the log %s: it is a link", path);
        else if (refusal == PLATFORM_LOG_FILE_HARD_LINK)
            snprintf(error, (size_t)capacity, "Cannot write the log %s: it has other names (a hard link)",
                     path);
        else
            snprintf(error, (size_t)capacity, "Cannot write the log %s (Windows error %lu)", path, code);
        return false;
    }
    snprintf(LogPath, sizeof LogPath, "%s", path);
    LogLock = lock;
    LogFile = file;
    return true;
}

bool SupportLogKeepOutOf(const char *folder, char *error, int capacity) {
    if (LogFile == nullptr || folder == nullptr) return true;
    WideChar wide[LOG_PATH_UNITS];
    PlatformFolder held = Utf8ToWide(folder, wide, LOG_PATH_UNITS) ? PlatformOpenFolder(wide) : nullptr;
    if (held == nullptr) return true;
    PlatformEnterLock(LogLock);
    PlatformFile file = LogFile;
    bool inside = file != nullptr && PlatformFileLiesIn(file, held);
    if (inside) LogFile = nullptr;
    PlatformLeaveLock(LogLock);
    PlatformCloseFolder(held);
    if (!inside) return true;
    PlatformCloseFile(file);
    snprintf(error, (size_t)capacity, "Cannot write the log %s: it lies in the install folder %s", LogPath,
             folder);
    return false;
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
    if (LogLock == nullptr) return; // (a log closed by SupportLogKeepOutOf keeps its lock until here)
    PlatformEnterLock(LogLock);
    PlatformFile file = LogFile;
    LogFile = nullptr;
    PlatformLeaveLock(LogLock);
    if (file != nullptr) PlatformCloseFile(file);
    PlatformDestroyLock(LogLock);
    LogLock = nullptr;
}
