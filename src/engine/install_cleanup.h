// install_cleanup.h - removing what the previous installation in a folder
// listed, before a new run extracts into it.
//
// The previous run's "VelmInstallInfo.txt" lists every file it wrote as a
// "FILE=<relative path>" line. Of those, only the asset files ("assets/..." or
// "assets\...", any case) and the two top-level documents "README.md" and
// "VERSION.txt" (any case) are deleted; programs and everything never listed
// stay. Then the known asset folders are removed, deepest first, each only
// when it is empty.
#pragma once

#define INSTALL_INFO_FILE_NAME "VelmInstallInfo.txt"
#define INSTALL_INFO_LINE_SIZE 600 // a longer line arrives in pieces

// Cleans the folder (UTF-8; trailing "\" and "/" ignored; at most 259 bytes
// without them, else nothing is done). Every failure inside is ignored.
//
// A listed path is deleted only when it stays inside the folder - no root,
// drive or UNC prefix, no colon, no component made only of dots and blanks
// (so no "..") - and when it was read whole: the first pieces of a line
// longer than the line buffer, or a line holding a NUL, would name a path
// cut short and are skipped. A path that does not fit its formatting
// buffer (599 bytes) or conversion buffer (511 UTF-16 units) is skipped, as
// is an asset folder path above 259 bytes.
void RemovePreviousInstall(const char *folder);

// Removes folder\relative (folder: a UTF-8 Windows path; relative: as stored
// in FILE= lines, "/" or "\" between parts) when relative stays inside the
// folder and no part of the path below the folder is a link, junction or
// other reparse point; a link in place of the file is itself removed, never
// its target. True when the file is gone afterwards (removed or absent);
// false when refused or it stays (PlatformLastError says why, e.g. the
// sharing violation 32 for a file in use).
bool RemoveFileBelowFolder(const char *folder, const char *relative);

// Removes folder\relative only when it is an empty plain folder and no part
// of the path below the folder is a link.
bool RemoveEmptyFolderBelow(const char *folder, const char *relative);
