// file_output.h - writing one whole file and creating a folder chain, the two
// file-system operations of an install run and of the shortcut writer.
//
// Paths are UTF-8 Windows paths, converted with Utf8ToWide into 512 UTF-16
// units at the call. A path that does not fit a buffer on its way (511
// units, or 511 bytes for the folder part) is refused as a whole: nothing is
// created or written under a shortened name.
#pragma once

#include "platform/limits.h"
#include "platform/platform.h"

#include <cstdint>

#define FILE_OUTPUT_PATH_UNITS WORK_PATH_SIZE
#define FILE_OUTPUT_PIECE_SIZE (16u * 1024u * 1024u) // bytes per WriteFile call

// Creates or overwrites path with size bytes of data, creating the folders
// above it first (the part before the last backslash; before the last
// forward slash only when the path holds no backslash). Opened without
// sharing, CREATE_ALWAYS. True when the file now holds exactly those bytes.
//
// On failure error (capacity bytes; none or capacity <= 0: no text) receives
// one of these, formatted bounded:
//   "Path too long: %s"                                   the path as passed
//   "File is in use (close Velm/Server first): %s"        the path as passed
//   "Access denied (try another folder or run as Administrator)"
//   "Cannot write file (Windows error %lu): %s"           any other open failure
//   "Cannot write file: The disk is full: %s"             an open refused by a full disk
//   "Write failed (Windows error %lu): %s"                a failed or short write
//   "Write failed: The disk is full: %s"                  a write refused by a full disk
// A full disk is Windows error 112 or 39; %s is the path as passed (the
// ": %s" is left out for an empty path). The text is emptied on entry. A
// file cut short by a failed write is removed. A link (or anything else not
// a plain file) in the file's place is removed, never followed, and the file
// made fresh. No data with a size above 0 is an invalid parameter: "Cannot
// write file (Windows error 87): %s" before anything is made.
bool WriteWholeFile(const char *path, const void *data, uint64_t size, char *error, int capacity);

// Creates the folder path and every missing folder above it, from the top
// down. The path is cleaned first (CleanPath: blanks and quotes trimmed, "/"
// turned into "\", trailing "\" dropped). True when the folder exists
// afterwards; false for an empty path, a path of 512 bytes or more, a path
// whose last part is a file, or any other failure, with the last error set
// (INVALID_NAME, FILENAME_EXCED_RANGE, ALREADY_EXISTS for the file, else the
// system's).
bool CreateFolderPath(const char *path);

// The open and write of WriteWholeFile on a converted path, with the folders
// already in place: the file opened in mode, the texts above (shown is the
// path they name), a file cut short by a failed write removed.
bool WriteFileAt(const WideChar *path, PlatformCreateMode mode, const char *shown, const void *data,
                 uint64_t size, char *error, int capacity);

// A file written piece by piece, with the open and the texts of WriteFileAt.
#define FILE_WRITER_SHOWN_SIZE 800
typedef struct FileWriter {
    PlatformFile file; // none: not open
    bool held;         // made through a held folder (PlatformCreateFileIn): ended by PlatformFinishFile
    WideChar path[FILE_OUTPUT_PATH_UNITS]; // a full path: what a discarded file removes
    char shown[FILE_WRITER_SHOWN_SIZE];    // the path the texts name
} FileWriter;

// Opens path in mode; false with the open texts of WriteFileAt.
bool OpenFileWriter(FileWriter *writer, const WideChar *path, PlatformCreateMode mode, const char *shown,
                    char *error, int capacity);

// The same for name inside a held folder (PlatformCreateFileIn), which must
// stay open until the writer is finished or closed.
bool OpenFileWriterIn(FileWriter *writer, PlatformFolder folder, const WideChar *name,
                      PlatformCreateMode mode, const char *shown, char *error, int capacity);
// Appends size bytes. On failure the file is closed and removed, with the
// write text of WriteFileAt.
bool WriteFilePiece(FileWriter *writer, const void *data, uint64_t size, char *error, int capacity);

// Closes the file; keep false removes it (a file cut short by a failure).
void CloseFileWriter(FileWriter *writer, bool keep);
// Closes the file and keeps it: a replacement takes the old file's place.
// False with the open texts when that fails; nothing of the new file stays.
bool FinishFileWriter(FileWriter *writer, char *error, int capacity);

// The text a refused link gives; %s is the linked path.
#define INSTALL_FOLDER_LINK_TEXT "Not following a link or junction in the install folder: %s"

// The text for a file that could not be opened for writing (or probed): the
// in-use, access-denied, full-disk or "Cannot write file (Windows error n):
// <shown>" line.
void DescribeOpenFailure(uint32_t code, const char *shown, char *error, int capacity);
