// install_info.h - the install-info file and the pending list: their names,
// their lines, the readers of both and the writer of their lines.
//
// VelmInstallInfo.txt, CRLF lines, written whole beside its place by a run
// with the uninstaller and moved over it at the commit (again once the
// shortcuts are made):
//   VERSION=Velm v<version> <stage> (Build <n>)
//   DIR=<folder>
//   FILE=<name as stored>   each file of the release, then each file an earlier
//                           install of ours left that this run keeps listed
//   SHA256=<hex>            after a FILE= line: the digest of what was written
//   SHORTCUT=<path>         the desktop link
//   STARTMENU_DIR=<folder>  the Start Menu folder, then its links as SHORTCUT=
// VelmInstallInfo.txt.pending is the run journal, which install_journal.cpp
// writes and settles (install_journal.h has its lines). One a run of an
// earlier kind left (no JOURNAL= line) holds the info file's lines: the
// plan reads it as part of the earlier install. The uninstaller reads the
// FILE= lines of both lists, of either kind.
//
// Lines are gathered in memory (InstallInfoText) and written whole. The plan,
// the journal and the uninstaller read a list whole and have it cut here
// (ForEachInstallInfoLine, CutInstallInfoLines); the release of an install
// is read from disk line by line (ReadInstallInfoLines, in the same memory
// for any number of lines). Every reader hands on only a line that begins
// with one of the keys below (case as written) and holds no NUL, its line
// end ("\r" and "\n") cut off; every other line is skipped.
#pragma once

#include "engine/install_folder.h"
#include "platform/limits.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

#define INSTALL_INFO_FILE_NAME "VelmInstallInfo.txt"
// What a run writes beside a file's place, before it is moved over it
// (install_journal.h).
#define INSTALL_STAGED_SUFFIX PLATFORM_STAGED_SUFFIX
// The info file's second name: written whole there, then renamed over it.
#define INSTALL_INFO_NEW_FILE_NAME INSTALL_INFO_FILE_NAME INSTALL_STAGED_SUFFIX
#define INSTALL_PENDING_FILE_NAME "VelmInstallInfo.txt.pending"

#define INSTALL_INFO_LINE_SIZE SHOWN_PATH_SIZE // the line reader's buffer: a longer line arrives in pieces
#define INSTALL_INFO_MAX_BYTES (64ull * 1024 * 1024) // the line reader reads no further than this
#define INSTALL_INFO_WRITE_LINE_SIZE 1200            // a line the writer takes, with terminator
#define INSTALL_INFO_VERSION_SIZE 96                 // a VERSION= value, with terminator

// The keys, each written once here (install_info.cpp holds their texts).
#define INSTALL_INFO_KEY_VERSION "VERSION="
#define INSTALL_INFO_KEY_DIR "DIR="
#define INSTALL_INFO_KEY_FILE "FILE="
#define INSTALL_INFO_KEY_SHORTCUT "SHORTCUT="
#define INSTALL_INFO_KEY_STARTMENU_DIR "STARTMENU_DIR="
// The SHA-256 (64 lowercase hex digits) of the bytes the install wrote to
// the file of the FILE= line just before it: what tells a later run whether
// the player has changed the file since.
#define INSTALL_INFO_KEY_SHA256 "SHA256="
// The run journal's lines (install_journal.h): the journal's mark, a folder
// the run made, the commit's mark, and what the commit removes and moves.
#define INSTALL_INFO_KEY_JOURNAL "JOURNAL="
#define INSTALL_INFO_KEY_FOLDER "FOLDER="
#define INSTALL_INFO_KEY_COMMIT "COMMIT="
#define INSTALL_INFO_KEY_DROP "DROP="
#define INSTALL_INFO_KEY_DROP_FOLDER "DROPDIR="
#define INSTALL_INFO_KEY_MOVE "MOVE="

typedef enum InstallInfoKey {
    INSTALL_INFO_VERSION,
    INSTALL_INFO_DIR,
    INSTALL_INFO_FILE,
    INSTALL_INFO_SHORTCUT,
    INSTALL_INFO_STARTMENU_DIR,
    INSTALL_INFO_SHA256,
    INSTALL_INFO_JOURNAL,
    INSTALL_INFO_FOLDER,
    INSTALL_INFO_COMMIT,
    INSTALL_INFO_DROP,
    INSTALL_INFO_DROP_FOLDER,
    INSTALL_INFO_MOVE,
    INSTALL_INFO_KEY_COUNT
} InstallInfoKey;

// The key's text, "=" included.
const char *InstallInfoKeyText(InstallInfoKey key);

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------
// One line a reader hands on: its key and what follows the key.
typedef struct InstallInfoLine {
    InstallInfoKey key;
    const char *value; // length bytes, terminated (but for ForEachInstallInfoLine's)
    size_t length;
} InstallInfoLine;

typedef void (*InstallInfoTake)(const InstallInfoLine *line, void *context);

// The list name (INSTALL_INFO_FILE_NAME or INSTALL_PENDING_FILE_NAME) in
// folder, read from disk when it is a plain file (never through a link; a
// path that does not fit 319 bytes, or 511 UTF-16 units, is not read) in
// pieces of at most INSTALL_INFO_LINE_SIZE - 1 bytes, as fgets reads them,
// and no further than INSTALL_INFO_MAX_BYTES. Only a piece that reaches
// its line's end counts: the first pieces of a longer line would name a
// path cut short and are skipped (its last piece is read as a line of its
// own). Nothing happens when the list is not there.
void ReadInstallInfoLines(const char *folder, const char *name, InstallInfoTake take, void *context);
// The same from an open stream (the fuzz target's way in).
void ReadInstallInfoStream(FILE *file, InstallInfoTake take, void *context);

// The lines of text (size bytes, in memory, lines of any length), cut at
// each "\n"; the values point into text and are not terminated.
void ForEachInstallInfoLine(const char *text, size_t size, InstallInfoTake take, void *context);
// The same on a text of the caller's (size + 1 bytes), each value handed on
// terminated in place: the byte after it, its line's end, becomes a NUL.
// The values stay valid for as long as the text.
void CutInstallInfoLines(char *text, size_t size, InstallInfoTake take, void *context);

// Whether a listed path (a FILE= or DROP= value, say) names something below
// the folder, and so may be acted on: not empty, no root, drive or UNC
// prefix, no colon anywhere, and no part made only of dots and blanks - "..",
// and the forms Windows trims into it.
bool ListedPathStaysInside(const char *relative);

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
// Lines gathered in memory, terminated.
typedef struct InstallInfoText {
    char *text;
    size_t length, capacity;
    bool failed; // a line could not be added: memory ran out, or it was too long
} InstallInfoText;

// Adds "<key><value>\r\n" (value: length bytes). A line of
// INSTALL_INFO_WRITE_LINE_SIZE bytes or more, or one memory has no room
// for, is left out and sets failed; the next lines are still added.
void AppendInstallInfoLine(InstallInfoText *lines, InstallInfoKey key, const char *value, size_t length);
void FreeInstallInfoText(InstallInfoText *lines);
// Adds lines already formed (length bytes, CRLF ended), as they are.
void AppendInstallInfoRaw(InstallInfoText *lines, const char *text, size_t length);
// Writes lines whole as INSTALL_INFO_NEW_FILE_NAME in the folder, made new
// there (whatever stood there goes first). False with the open texts.
bool WriteStagedInstallInfo(InstallFolder *folder, const InstallInfoText *lines, char *error, int capacity);

// The VERSION= value of a release, "Velm v<version> <stage> (Build <n>)",
// into out (INSTALL_INFO_VERSION_SIZE bytes hold any the archive header gives).
void FormatInstallInfoVersion(char *out, size_t capacity, const char *version, const char *stage,
                              uint32_t build);
// The release a VERSION= value (value, length bytes) names: what follows
// its "Velm ", as TakeReleaseText (engine/version_file.h) takes it, into out
// ("v0.2.17 Pre-Alpha (Build 27)"). False, with out empty, for a value of
// another form.
bool InstallInfoVersionRelease(const char *value, size_t length, char *out, size_t capacity);
