// folder_text.h - the path helpers every part of the program uses, the
// install worker and the uninstaller too: cleaning and resolving a folder
// text as the player typed it, the checks on the result, and joining and
// splitting paths. (Their sizes: platform/limits.h.)
#pragma once

#include <cstddef>

// Cleans a folder text: surrounding blanks, tabs and quotes trimmed, "/"
// turned into "\", trailing "\" dropped except at a drive root, a bare drive
// completed to its root. Nothing for a none out or capacity <= 0.
void CleanPath(const char *in, char *out, int capacity);

// CleanPath, then resolved to an absolute path against the current folder
// as GetFullPathNameW does: a bare drive "X:" and "X:name" against the
// current folder of that drive. The cleaned text unchanged when it cannot be
// resolved.
void NormalizeFullPath(const char *in, char *out, int capacity);

// text holds a control character (0x01-0x1F or 0x7F), which Windows refuses
// in file names: a folder text holding one is never an install folder.
bool HasControlCharacter(const char *text);

// folder, a cleaned text, is a drive root ("C:"): never an install folder,
// since the uninstaller would empty the whole drive's top level of our names.
bool IsDriveRoot(const char *folder);

// Drops a "\\?\" or "\\.\" before a drive path ("\\?\C:\Games\Velm" becomes
// "C:\Games\Velm") in place, when the plain form names the same place:
// GetFullPathName leaves it as it is (no trailing dot or blank, no device
// name). Anything else stays as it was. The install folder is recorded in
// this form, so that the uninstall key and the links name it plainly.
void DropDevicePrefix(char *path);

// '\' or '/': Windows takes both between the parts of a path.
bool IsPathSeparator(char c);

// Two names (relative paths) as Windows compares them in ASCII: case folded,
// "/" and "\" alike.
char FoldWindowsNameChar(char c);
bool SameWindowsName(const char *a, size_t aLength, const char *b, size_t bLength);

// "<folder>\<name>" into out, without a second separator when the folder
// already ends in one (a drive root, or a folder given as "C:/Fonts/").
// False, with out empty, when it does not fit in capacity bytes: a shorter
// path would name some other file, so it is never tried.
bool JoinPath(char *out, int capacity, const char *folder, const char *name);
