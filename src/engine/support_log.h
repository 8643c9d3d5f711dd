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
// before the install worker starts and after it has ended. Without an open
// log every call does nothing.
#pragma once

// Opens path (UTF-8, as the player gave it: absolute or against the current
// folder) for writing, replacing an old file there; a link in its place is
// replaced, never followed. False, with the reason in error (capacity
// bytes), when it cannot be opened; no log is open then.
bool SupportLogOpen(const char *path, char *error, int capacity);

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
