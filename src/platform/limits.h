// limits.h - the sizes of the paths and texts that pass between the
// program's parts, each with the reason for its number. Every layer reads
// them from here; a file keeps a size of its own only for a buffer nothing
// outside it sees (a format's own fields live with the format).
//
// Each size counts its terminator, and holds UTF-8 bytes or UTF-16 units
// alike. A text that does not fit is refused where it comes in, never cut:
// a shorter path would name some other file.
#pragma once

// A folder or program path as the shell takes it: the install folder (as
// typed, cleaned, assessed, in the job and as the held folder's root), the
// folder picker's start and answer, the folders and programs the completion
// page opens, the Windows folder. MAX_PATH, which the shell's folder
// picker, its links and ShellExecute keep to.
#define FOLDER_PATH_SIZE 260

// An editable text field's text: the install folder's field holds a whole
// folder.
#define TEXT_FIELD_SIZE FOLDER_PATH_SIZE

// A working copy of a path while it is cleaned, resolved or opened: the
// folder-text helpers, file output, the install-info lists, the uninstaller,
// registry values, the fonts' paths. Room for any folder of
// FOLDER_PATH_SIZE and a stored name below it.
#define WORK_PATH_SIZE 512

// A path the install run builds from the folder and one of its own names: a
// program, a link, the file a shortcut was saved as.
#define RUN_PATH_SIZE 400

// A path as the player's text or the uninstaller's report shows it, and a
// mounted package's path: a folder with a name below it and a note.
#define SHOWN_PATH_SIZE 600

// A path that comes from outside and may be longer than any of ours: the
// support log's --log file, the packages' search folders, the program's own
// folder, a walkthrough picture.
#define LONG_PATH_SIZE 1024
