// uninstall_posix.cpp - the Linux side of the calls only the uninstaller
// makes (see the last section of platform.h). The registry key is the text
// file PlatformRegistryCreateUserKey writes; a running program's file may
// be unlinked, so nothing waits for a reboot; questions go to zenity on a
// display, else to the terminal.
#include "platform/posix/posix_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Reads and deletes registry values kept as name=value lines, copies and removes files, waits for
// a process to end, and asks or informs the user. Windows paths and key names are first turned
// into POSIX paths in local buffers, and the work is then done with plain system calls. Most
// failures are reported as false plus a last error, often through PosixErrorFromErrno. Both dialog
// functions go through RunZenity, whose -1 means that no answer came from a dialog.
bool PlatformRegistryGetUserString(const WideChar *subkey, const WideChar *name, WideChar *out,
                                   uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    char file[PATH_MAX], wanted[128];
    if (!PosixRegistryKeyFile(subkey, file, sizeof file) || name == nullptr ||
        PlatformWideToUtf8(name, -1, wanted, sizeof wanted) == 0)
        return false;
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a FIFO. fstat then looks at the opened descriptor, so the file that was checked
    // is the one that is read.
    int fd = open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) close(fd);
        PlatformSetLastError(PLATFORM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails must
    // it be closed by hand.
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return false;
    }
    bool found = false;
    char line[2300];
    size_t nameLength = strlen(wanted);
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        // The '=' must follow the name directly, so a search for "Path" passes over "PathExt=1".
        // The match is case-sensitive. When strncmp finds equality the line has at least
        // nameLength characters, so the index stays inside it.
        if (strncmp(line, wanted, nameLength) != 0 || line[nameLength] != '=') continue;
        found = PlatformUtf8ToWide(line + nameLength + 1, -1, out, (int)capacity) != 0;
    }
    fclose(f);
    if (!found) {
        out[0] = 0;
        PlatformSetLastError(PLATFORM_ERROR_FILE_NOT_FOUND);
    }
    return found;
}

bool PlatformRegistryDeleteUserKey(const WideChar *subkey) {
    char file[PATH_MAX];
    if (!PosixRegistryKeyFile(subkey, file, sizeof file)) return false;
    // A key file that is already gone counts as deleted, so the call can be repeated.
    if (unlink(file) == 0 || errno == ENOENT) return true;
    PlatformSetLastError(PosixErrorFromErrno(errno));
    return false;
}

bool PlatformGetTempFolder(WideChar *out, uint32_t capacity) {
    const char *folder = getenv("TMPDIR");
    // A relative TMPDIR would depend on the current directory, so it is ignored just like an unset
    // one.
    if (folder == nullptr || folder[0] != '/') folder = "/tmp";
    char real[PATH_MAX];
    // Resolves links and fails when the folder does not exist.
    if (realpath(folder, real) == nullptr) return false;
    return PosixPathToWindows(real, out, capacity);
}

bool PlatformCopyFile(const WideChar *from, const WideChar *to) {
    char source[PATH_MAX], target[PATH_MAX];
    if (!PosixPathFromWindows(from, source, sizeof source) ||
        !PosixPathFromWindows(to, target, sizeof target))
        return false;
    int in = open(source, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (in < 0 || fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (in >= 0) close(in);
        PlatformSetLastError(PLATFORM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    // Comes after the source has been opened and checked, so a missing source leaves an existing
    // target alone.
    unlink(target); // a link in its place is replaced, never written through
    // O_EXCL makes the open fail if something has taken the name again since the unlink. The mask
    // passes on the permission bits, such as execute, but not set-user-ID; the umask still
    // applies.
    int out = open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
    bool ok = out >= 0;
    char chunk[65536];
    ssize_t n = 0;
    while (ok && (n = read(in, chunk, sizeof chunk)) != 0) {
        if (n < 0) {
            // An interrupted read keeps ok true and is tried again; any other error ends the loop.
            ok = errno == EINTR;
            continue;
        }
        // A short write counts as failure and is not continued.
        ok = write(out, chunk, (size_t)n) == n;
    }
    int error = errno;
    close(in);
    // Some file systems report a failed write only at close, so its result counts too.
    if (out >= 0 && close(out) != 0) ok = false;
    if (!ok) {
        // Removes the partial copy, but only if this call created it.
        if (out >= 0) unlink(target);
        PlatformSetLastError(PosixErrorFromErrno(error));
    }
    return ok;
}

bool PlatformRunningProgramDeletable(void) { return true; }

bool PlatformWaitForProcessEnd(unsigned long processId, uint32_t milliseconds) {
    for (uint32_t waited = 0;; waited += 20) {
        // Signal 0 delivers nothing and only tests whether the process exists. Only ESRCH means it
        // has ended; EPERM means it runs under another user. The test comes before the timeout, so
        // 0 milliseconds still checks once, and 50 checks at 0, 20, 40 and 60.
        if (kill((pid_t)processId, 0) != 0 && errno == ESRCH) return true;
        if (waited >= milliseconds) return false;
        struct timespec t = {0, 20 * 1000000L};
        nanosleep(&t, nullptr);
    }
}

bool PlatformDeleteFileAtReboot(const WideChar *path) {
    char p[PATH_MAX];
    if (!PosixPathFromWindows(path, p, sizeof p)) return false;
    // Deletes at once. Unlike in PlatformRegistryDeleteUserKey, a file that is already missing is
    // a failure here.
    if (unlink(p) == 0) return true;
    PlatformSetLastError(PosixErrorFromErrno(errno));
    return false;
}

// Runs zenity with these arguments on the display, its output discarded:
// its exit code, or -1 when there is no display or no zenity.
static int RunZenity(char *const argv[]) {
    const char *display = getenv("DISPLAY");
    if (display == nullptr || display[0] == 0 || !PosixProgramOnPath("zenity")) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly, so errno is not consulted.
    if (rc != 0) return -1;
    int status = 0;
    // Repeats the wait after a signal, so that the child is reaped and status is filled in.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PlatformAskYesNo(const char *title, const char *text) {
    const char *t = title != nullptr ? title : "", *m = text != nullptr ? text : "";
    char titleArgument[512], textArgument[4096];
    snprintf(titleArgument, sizeof titleArgument, "--title=%s", t);
    snprintf(textArgument, sizeof textArgument, "--text=%s", m);
    // Title and text are each joined to their option in one argument, so a text that starts with
    // dashes is not read as an option. --no-markup shows characters such as < and & as they are.
    char *argv[] = {(char *)"zenity", (char *)"--question", (char *)"--no-markup",
                    titleArgument,    textArgument,         nullptr};
    int answer = RunZenity(argv);
    // Zenity exits with 0 for Yes; any other exit code, such as for a closed window, is No. Only
    // -1 goes on to the terminal.
    if (answer >= 0) return answer == 0;
    if (isatty(0) == 0) return false; // nobody to ask: the answer is No
    PlatformWriteConsole(2, m);
    PlatformWriteConsole(2, " [y/N] ");
    char line[64];
    ssize_t n = read(0, line, sizeof line - 1);
    // End of input, a read error or a bare Enter all count as No.
    return n > 0 && (line[0] == 'y' || line[0] == 'Y');
}

void PlatformMessageBoxInfo(const char *title, const char *text) {
    const char *t = title != nullptr ? title : "", *m = text != nullptr ? text : "";
    // The console gets the message first and in every case, so it is not lost when no dialog can
    // be shown.
    PlatformWriteConsole(1, t);
    PlatformWriteConsole(1, ": ");
    PlatformWriteConsole(1, m);
    PlatformWriteConsole(1, "\n");
    char titleArgument[512], textArgument[4096];
    snprintf(titleArgument, sizeof titleArgument, "--title=%s", t);
    snprintf(textArgument, sizeof textArgument, "--text=%s", m);
    char *argv[] = {(char *)"zenity", (char *)"--info", (char *)"--no-markup",
                    titleArgument,    textArgument,     nullptr};
    // The result is ignored because there is no answer to collect, but the call still waits until
    // the dialog is closed.
    RunZenity(argv);
}
