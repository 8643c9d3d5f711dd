// shortcuts.h - the user's desktop and Start Menu Programs folders, and
// shortcut files in them. Which shortcuts a run makes, with which names and
// targets, is the install worker's choice.
#pragma once

// The folders GetShellFolder finds.
typedef enum {
    SHELL_FOLDER_DESKTOP = 0,  // the user's desktop folder (CSIDL_DESKTOPDIRECTORY)
    SHELL_FOLDER_PROGRAMS = 1, // the user's Start Menu Programs folder (CSIDL_PROGRAMS)
} ShellFolderKind;

// The folder of kind (a ShellFolderKind) as UTF-8 into out (capacity
// bytes). False, with out empty when it has room, for an unknown kind, a
// folder the system does not have, or a path that does not fit out. With no
// out (or capacity <= 0) it only tells whether the folder exists.
bool GetShellFolder(int kind, char *out, int capacity);

// Saves one shortcut at link (UTF-8) to target, started in folder with
// arguments, showing description and the first icon of icon. Any of the
// last five may be none or empty; they are then not set. The folder above
// the link (up to its last backslash) is created first. Every text must fit
// its conversion buffer (link, target, folder and icon 259 UTF-16 units,
// arguments 511, description 255): a text that does not is refused as a
// whole and nothing is made.
//
// writtenLink (capacity writtenCapacity bytes; may be none) receives the
// path of the file actually saved, which is the link itself on Windows and
// its ".desktop" sibling on Linux; record that one. When that path does not
// fit writtenLink the shortcut is removed again and the call fails. An
// existing shortcut of the same name is replaced. True when it was saved.
bool CreateShortcut(const char *link, const char *target, const char *arguments, const char *folder,
                    const char *description, const char *icon, char *writtenLink, int writtenCapacity);
