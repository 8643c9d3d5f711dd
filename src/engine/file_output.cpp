// file_output.cpp - see file_output.h.
#include "engine/file_output.h"

#include "engine/wide_text.h"
#include "platform/platform.h"
#include "engine/folder_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__)
#define FILE_OUTPUT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define FILE_OUTPUT_PRINTF(f, a)
#endif

static void SetErrorText(char *error, int capacity, const char *format, ...) FILE_OUTPUT_PRINTF(3, 4);

static void SetErrorText(char *error, int capacity, const char *format, ...) {
    if (error == nullptr || capacity <= 0) return;
    va_list args;
    va_start(args, format);
    vsnprintf(error, (size_t)capacity, format, args);
    va_end(args);
}

bool CreateFolderPath(const char *path) {
    // CleanPath works in 512 bytes; a longer text would reach it cut short.
    if (path == nullptr || strlen(path) >= FILE_OUTPUT_PATH_UNITS) {
        PlatformSetLastError(path == nullptr ? PLATFORM_ERROR_INVALID_NAME
                                             : PLATFORM_ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    char cleaned[FILE_OUTPUT_PATH_UNITS];
    CleanPath(path, cleaned, sizeof cleaned);
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    if (cleaned[0] == 0 || !Utf8ToWide(cleaned, wide, FILE_OUTPUT_PATH_UNITS) || wide[0] == 0) {
        PlatformSetLastError(PLATFORM_ERROR_INVALID_NAME);
        return false;
    }

    // Every folder above the last, from the top down. The root itself is
    // never asked for: not "\" at index 0, not "X:\", not the "\\" of a UNC
    // path.
    int length = PlatformWideLength(wide);
    bool driveRoot = length >= 2 && wide[1] == ':' &&
                     ((wide[0] >= 'A' && wide[0] <= 'Z') || (wide[0] >= 'a' && wide[0] <= 'z'));
    for (int i = 1; i < length; i++) {
        if (wide[i] != '\\') continue;
        if (i == 2 && driveRoot) continue;
        if (i == 1 && wide[0] == '\\') continue;
        wide[i] = 0;
        PlatformCreateDirectory(wide); // an existing folder is fine; a missing one shows below
        wide[i] = '\\';
    }
    if (!PlatformCreateDirectory(wide) && PlatformLastError() != PLATFORM_ERROR_ALREADY_EXISTS) return false;
    uint32_t attributes = PlatformGetFileAttributes(wide);
    if (attributes == PLATFORM_INVALID_ATTRIBUTES) return false;
    if ((attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0) return true;
    PlatformSetLastError(PLATFORM_ERROR_ALREADY_EXISTS); // a file of that name
    return false;
}

bool WriteWholeFile(const char *path, const void *data, uint64_t size, char *error, int capacity) {
    if (error != nullptr && capacity > 0) error[0] = 0;
    const char *shown = path != nullptr ? path : "";
    if (data == nullptr && size > 0) {
        DescribeOpenFailure(PLATFORM_ERROR_INVALID_PARAMETER, shown, error, capacity);
        return false;
    }
    WideChar wide[FILE_OUTPUT_PATH_UNITS];
    if (!Utf8ToWide(path, wide, FILE_OUTPUT_PATH_UNITS)) {
        SetErrorText(error, capacity, "Path too long: %s", shown);
        return false;
    }

    // The folders above the file: up to the last backslash, or up to the
    // last forward slash when the path has no backslash at all.
    int separator = -1;
    for (int i = 0; wide[i] != 0; i++)
        if (wide[i] == '\\') separator = i;
    if (separator < 0)
        for (int i = 0; wide[i] != 0; i++)
            if (wide[i] == '/') separator = i;
    if (separator >= 0) {
        char folder[FILE_OUTPUT_PATH_UNITS];
        WideChar kept = wide[separator];
        wide[separator] = 0;
        bool fits = WideToUtf8(wide, folder, sizeof folder);
        wide[separator] = kept;
        if (!fits) {
            SetErrorText(error, capacity, "Path too long: %s", shown);
            return false;
        }
        if (folder[0] != 0) CreateFolderPath(folder); // a missing folder shows when the file is opened
    }

    return WriteFileAt(wide, PLATFORM_CREATE_REPLACE, shown, data, size, error, capacity);
}

static bool IsDiskFull(uint32_t code) {
    return code == PLATFORM_ERROR_DISK_FULL || code == PLATFORM_ERROR_HANDLE_DISK_FULL;
}

// "<what> (Windows error n): <path>", or "<what>: The disk is full: <path>";
// without the path when there is none to show.
static void SetFailureText(char *error, int capacity, const char *what, uint32_t code, const char *shown) {
    const char *separator = shown != nullptr && shown[0] != 0 ? ": " : "";
    if (shown == nullptr) shown = "";
    if (IsDiskFull(code))
        SetErrorText(error, capacity, "%s: The disk is full%s%s", what, separator, shown);
    else
        SetErrorText(error, capacity, "%s (Windows error %lu)%s%s", what, (unsigned long)code, separator,
                     shown);
}

void DescribeOpenFailure(uint32_t code, const char *shown, char *error, int capacity) {
    if (code == PLATFORM_ERROR_SHARING_VIOLATION)
        SetErrorText(error, capacity, "File is in use (close Velm/Server first): %s", shown);
    else if (code == PLATFORM_ERROR_ACCESS_DENIED)
        SetErrorText(error, capacity, "Access denied (try another folder or run as Administrator)");
    else if (code == PLATFORM_ERROR_REPARSE_POINT) // a folder swapped for a link while the run went on
        SetErrorText(error, capacity, INSTALL_FOLDER_LINK_TEXT, shown);
    else
        SetFailureText(error, capacity, "Cannot write file", code, shown);
}

bool OpenFileWriter(FileWriter *writer, const WideChar *path, PlatformCreateMode mode, const char *shown,
                    char *error, int capacity) {
    writer->file = nullptr;
    writer->held = false;
    int length = PlatformWideLength(path);
    if (length >= FILE_OUTPUT_PATH_UNITS) length = FILE_OUTPUT_PATH_UNITS - 1;
    memcpy(writer->path, path, (size_t)length * sizeof(WideChar));
    writer->path[length] = 0;
    snprintf(writer->shown, sizeof writer->shown, "%s", shown);
    writer->file = PlatformCreateFile(writer->path, mode);
    if (writer->file == nullptr) {
        DescribeOpenFailure(PlatformLastError(), shown, error, capacity);
        return false;
    }
    return true;
}

bool OpenFileWriterIn(FileWriter *writer, PlatformFolder folder, const WideChar *name,
                      PlatformCreateMode mode, const char *shown, char *error, int capacity) {
    writer->held = true;
    writer->path[0] = 0;
    snprintf(writer->shown, sizeof writer->shown, "%s", shown);
    writer->file = PlatformCreateFileIn(folder, name, mode);
    if (writer->file == nullptr) {
        DescribeOpenFailure(PlatformLastError(), shown, error, capacity);
        return false;
    }
    return true;
}

bool WriteFilePiece(FileWriter *writer, const void *data, uint64_t size, char *error, int capacity) {
    const unsigned char *bytes = (const unsigned char *)data;
    uint64_t left = size;
    while (left > 0) {
        // A short write is followed by another for the rest: the system
        // reports why only on the call that writes nothing (a full disk).
        uint32_t piece = left < FILE_OUTPUT_PIECE_SIZE ? (uint32_t)left : FILE_OUTPUT_PIECE_SIZE;
        uint32_t written = 0;
        if (!PlatformWriteFile(writer->file, bytes, piece, &written) || written == 0) {
            uint32_t code =
                PlatformLastError();        // a write of nothing shows whatever is left there, 0 included
            CloseFileWriter(writer, false); // no file cut short stays behind
            SetFailureText(error, capacity, "Write failed", code, writer->shown);
            return false;
        }
        bytes += written;
        left -= written;
    }
    return true;
}

void CloseFileWriter(FileWriter *writer, bool keep) {
    if (writer->file == nullptr) return;
    PlatformFile file = writer->file;
    writer->file = nullptr;
    if (writer->held) {
        PlatformFinishFile(file, keep);
        return;
    }
    PlatformCloseFile(file);
    if (!keep) PlatformDeleteFile(writer->path);
}

bool FinishFileWriter(FileWriter *writer, char *error, int capacity) {
    if (writer->file == nullptr) return true;
    if (!writer->held) {
        CloseFileWriter(writer, true);
        return true;
    }
    PlatformFile file = writer->file;
    writer->file = nullptr;
    if (PlatformFinishFile(file, true)) return true;
    DescribeOpenFailure(PlatformLastError(), writer->shown, error, capacity);
    return false;
}

bool WriteFileAt(const WideChar *path, PlatformCreateMode mode, const char *shown, const void *data,
                 uint64_t size, char *error, int capacity) {
    FileWriter writer;
    if (!OpenFileWriter(&writer, path, mode, shown, error, capacity)) return false;
    if (!WriteFilePiece(&writer, data, size, error, capacity)) return false;
    CloseFileWriter(&writer, true);
    return true;
}
