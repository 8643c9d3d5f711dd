// support_log.h - the log a player sends with a support ticket (--log <file>
// on the setup program and on the uninstaller).
//
// One line per event, each opening with the local date and time to the
// millisecond and ending in CRLF. Every line goes to the file with its own
// write as it happens, so a run that crashes leaves everything up to its
// last step. The callers write what happened: the program and its command
// line, the folder and the choices, each line of the installing page's log,
// each error text, the result and the exit code. Never a key, never payload
// bytes.
//
// Any thread may write; the file is opened and closed on the main thread,
// before the install worker starts and after it has ended (the worker may
// only close it early, with SupportLogKeepOutOf). Without an open log every
// call does nothing.
#pragma once

// Opens path (UTF-8, as the player gave it: absolute or against the current
// folder) for writing. The log writes only to a plain file of its own: an
// old file there of exactly one name is emptied and written anew, and a new
// one is made where nothing is. Refused, with nothing there changed: a link
// in its place (never followed, never replaced), a folder, pipe or device,
// a file with other names (a hard link), and any path in a folder of an
// install of ours, one that holds VelmInstallInfo.txt, its pending list or
// velm_version.txt, or below one, as the path names it or as its folder
// really lies (links on the way resolved). False, with the reason in error
// (capacity bytes), when it is refused or cannot be opened; no log is open
// then.
bool SupportLogOpen(const char *path, char *error, int capacity);

// A run's install folder is known (the install worker's, once the run
// holds it; the uninstaller's own): when the open log lies inside it, at any
// depth (its folders as they really lie, links resolved, compared by
// identity), the log is closed before the run writes anything there, and
// false comes back with the reason in error; later lines are dropped. True
// when no log is open or it lies elsewhere, and when folder does not exist
// (nothing lies in it). Any thread.
bool SupportLogKeepOutOf(const char *folder, char *error, int capacity);

// Whether a log is open.
bool SupportLogIsOpen(void);

// One line, formatted (at most 1,000 bytes; a longer one is cut). Control
// characters in it are written as "\xNN", so a line stays one line.
void SupportLogLine(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The arguments after the program's name, each in double quotes, as one line
// "Command line: ...".
void SupportLogCommandLine(int argc, char **argv);

// Closes the log; later lines are dropped.
void SupportLogClose(void);
