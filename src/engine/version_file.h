// version_file.h - velm_version.txt, the release an install leaves in its
// folder: its name, its one writer and its one reader, and the check every
// release text read back from an install passes.
//
// velm_version.txt, CRLF lines, written whole by the install worker once the
// game's files are in place:
//   build=<n>
//   version=v<version> <stage> (Build <n>)
// The uninstaller reads it back to name the release it removes when the
// install-info file names none (its VERSION= line, see install_info.h).
#pragma once

#include <cstddef>
#include <cstdint>

#define VERSION_FILE_NAME "velm_version.txt"
#define VERSION_FILE_SIZE 200      // the file's text, with terminator (any the archive header gives fits)
#define RELEASE_TEXT_SIZE 96       // a release text read back, with terminator
#define VERSION_FILE_MAX_READ 4096 // the reader looks no further into the file

// The file's text for a release into out; its length, or -1 (out cut) when
// it does not fit in capacity bytes.
int FormatVersionFile(char *out, size_t capacity, const char *version, const char *stage, uint32_t build);

// text (length bytes) as a release text ("v0.2.17 Pre-Alpha (Build 27)")
// into out: taken when it begins with "v", holds no control character and
// no NUL, and fits in capacity bytes with its terminator. False, with out
// empty, otherwise: a file edited by hand or damaged names no release.
bool TakeReleaseText(const char *text, size_t length, char *out, size_t capacity);

// The version= line of folder\velm_version.txt as a release text
// (TakeReleaseText) into out. Only a plain file is read (never through a
// link), and no further than VERSION_FILE_MAX_READ bytes. False, with out
// empty, when there is no such file or line.
bool ReadVersionFileRelease(const char *folder, char *out, size_t capacity);
