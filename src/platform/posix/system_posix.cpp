// system_posix.cpp - the running program, threads, rights, the shell, the
// registry and dialogs on Linux.
//   shortcut   a freedesktop desktop entry at the link path, ".desktop" in
//              place of ".lnk";
//   registry   one text file per key under $XDG_CONFIG_HOME/velm/registry,
//              "name=value" lines in write order, rewritten whole each write;
//   elevated   the effective user is root; "runas" goes through pkexec;
//   explore    xdg-open; open starts the program in its working folder.
#include "platform/posix/posix_internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// The running program
// ---------------------------------------------------------------------------
uint32_t PlatformGetModulePath(WideChar *out, uint32_t capacity) {
    char exe[PATH_MAX];
    // readlink writes no terminator, so one byte of the buffer is held back for the zero stored
    // below.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0 || out == nullptr) return 0;
    exe[n] = 0;
    if (!PosixPathToWindows(exe, out, capacity)) {
        if (capacity > 0) out[0] = 0;
        PlatformSetLastError(PLATFORM_ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return (uint32_t)PlatformWideLength(out);
}

uint32_t PlatformGetModulePathAnsi(char *out, uint32_t capacity) {
    WideChar wide[PATH_MAX];
    if (out == nullptr || capacity == 0 || PlatformGetModulePath(wide, PATH_MAX) == 0) return 0;
    // The ANSI form: characters outside Windows-1252's Latin-1 part become '?'.
    uint32_t n = 0;
    for (; wide[n] != 0; n++) {
        // One place stays free for the terminator: with a capacity of 4, "abc" fits, while "abcd"
        // stops at n = 3 and fails with an empty text. A cut path would name another file, so
        // nothing partial is returned.
        if (n + 1 >= capacity) {
            out[0] = 0;
            return 0;
        }
        out[n] = wide[n] < 0x100 ? (char)wide[n] : '?';
    }
    out[n] = 0;
    return n;
}

unsigned long PlatformProcessId(void) { return (unsigned long)getpid(); }

// Resource 201 is linked into the Linux executable as two symbols; a program
// built without a payload has neither.
extern "C" {
// A weak symbol that nothing defines gets address zero where a strong one would fail the link.
// That is why the code below compares addresses with null before it reads through them.
extern const unsigned char velm_rcdata_201_data[] __attribute__((weak));
extern const uint64_t velm_rcdata_201_size __attribute__((weak));
}

bool PlatformFindRcdata(int number, const unsigned char **data, uint64_t *size) {
    if (data == nullptr || size == nullptr) return false;
    // The order matters: the address of the size symbol is tested before its value is read,
    // because without a payload that read would go through a null address. On failure the two
    // outputs are left as they were; on success the data points into the program's own read-only
    // image and must not be freed.
    if (number != 201 || &velm_rcdata_201_size == nullptr || velm_rcdata_201_data == nullptr ||
        velm_rcdata_201_size == 0) {
        PlatformSetLastError(PLATFORM_ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    *data = velm_rcdata_201_data;
    *size = velm_rcdata_201_size;
    return true;
}

PlatformFile PlatformOpenProgramFile(void) {
    // The file the process runs, not whatever stands at its path now: its
    // bytes are those the loader mapped, where PlatformFindRcdataInFile
    // finds the resource.
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return nullptr;
    }
    return PosixHoldForReading(fd);
}

// The place of a span of the main program's image in its file.
typedef struct ImageSpan {
    // The first two fields are the question, filled in by PlatformFindRcdataInFile; the last two
    // are the answer, and offset means something when found is true.
    uintptr_t address;
    uint64_t size;
    bool found;
    uint64_t offset;
} ImageSpan;

// Callback for dl_iterate_phdr: finds the loaded segment that holds the span's address and turns
// the address into a file offset through that segment's program header.
static int FindSpanInMainProgram(struct dl_phdr_info *info, size_t, void *context) {
    ImageSpan *span = (ImageSpan *)context;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *segment = &info->dlpi_phdr[i];
        // p_vaddr is the address the linker chose and dlpi_addr the amount the loader moved the
        // image by; the sum is where the segment lies in this process.
        uintptr_t start = (uintptr_t)info->dlpi_addr + (uintptr_t)segment->p_vaddr;
        // The start is compared first, so the subtraction after it cannot wrap, and comparing the
        // distance avoids forming an end address that might overflow.
        if (segment->p_type != PT_LOAD || span->address < start || span->address - start >= segment->p_memsz)
            continue;
        // Past p_filesz the segment is zeroes the file does not hold.
        uint64_t inside = span->address - start;
        // The whole span must lie in the part that the file holds. With p_filesz 0x500 and size
        // 0x100, a start at inside 0x400 just fits and 0x401 does not. Testing the size first
        // keeps the subtraction from wrapping below zero.
        if (span->size <= segment->p_filesz && inside <= segment->p_filesz - span->size) {
            // For example, a segment stored at 0x2000 in the file with the span 0x400 bytes into
            // it gives offset 0x2400.
            span->offset = (uint64_t)segment->p_offset + inside;
            span->found = true;
        }
        break;
    }
    return 1; // the main program comes first; the objects after it are libraries
}

// Gets the place of the resource in the executable file from its address in memory, without
// reading the file. The offset belongs to the file that PlatformOpenProgramFile opens, so use the
// two together and not with a path that may by now name another file.
bool PlatformFindRcdataInFile(int number, uint64_t *offset, uint64_t *size) {
    const unsigned char *data = nullptr;
    uint64_t bytes = 0;
    if (offset == nullptr || size == nullptr || !PlatformFindRcdata(number, &data, &bytes)) {
        PlatformSetLastError(PLATFORM_ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    ImageSpan span = {(uintptr_t)data, bytes, false, 0};
    dl_iterate_phdr(FindSpanInMainProgram, &span);
    if (!span.found) {
        PlatformSetLastError(PLATFORM_ERROR_RESOURCE_DATA_NOT_FOUND);
        return false;
    }
    *offset = span.offset;
    *size = bytes;
    return true;
}

// Stream 2 goes to standard error and every other number to standard output. write may take just
// part of the text, so the loop goes on from where it stopped; on an error other than an
// interruption the rest is dropped, as there is nowhere to report it.
void PlatformWriteConsole(int stream, const char *text) {
    if (text == nullptr) return;
    int fd = stream == 2 ? 2 : 1;
    size_t left = strlen(text);
    while (left > 0) {
        ssize_t n = write(fd, text, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        left -= (size_t)n;
    }
}

// ---------------------------------------------------------------------------
// Threads, the lock, sleeping
// ---------------------------------------------------------------------------
typedef struct PosixThread {
    pthread_t thread;
    unsigned long (*routine)(void *);
    void *argument;
    // Set once pthread_timedjoin_np has succeeded. It keeps PlatformWaitThread from joining twice,
    // which is undefined, and tells PlatformCloseThread whether the record can be freed. No lock
    // guards it, so waiting and closing on one handle belong to one thread at a time.
    bool joined;
} PosixThread;

// Adapts the routine's signature to the one pthread_create expects. The routine's return value is
// dropped, so a thread has to hand over its result through its argument.
static void *ThreadStart(void *record) {
    PosixThread *t = (PosixThread *)record;
    t->routine(t->argument);
    return nullptr;
}

PlatformThread PlatformCreateThread(unsigned long (*routine)(void *), void *argument) {
    if (routine == nullptr) return nullptr;
    PosixThread *t = (PosixThread *)calloc(1, sizeof(PosixThread));
    if (t == nullptr) return nullptr;
    // Both fields are filled in before pthread_create, since the new thread may read them before
    // that call returns. calloc has already made joined false.
    t->routine = routine;
    t->argument = argument;
    if (pthread_create(&t->thread, nullptr, ThreadStart, t) != 0) {
        free(t);
        return nullptr;
    }
    return t;
}

// Returns true once the thread has ended and been joined, false when the time runs out; after a
// false the handle is still good and can be waited on again. A null handle counts as finished.
bool PlatformWaitThread(PlatformThread handle, uint32_t milliseconds) {
    PosixThread *t = (PosixThread *)handle;
    if (t == nullptr || t->joined) return true;
    struct timespec deadline;
    // pthread_timedjoin_np takes a point in time on the realtime clock, not a duration, so the
    // wait is added to the current time.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
    // tv_nsec must stay below one second or the join is refused as invalid. Waiting 1500 ms from a
    // clock at 700,000,000 ns gives 1,200,000,000 ns, which is carried over as one more second and
    // 200,000,000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_timedjoin_np(t->thread, nullptr, &deadline) != 0) return false;
    t->joined = true;
    return true;
}

void PlatformCloseThread(PlatformThread handle) {
    PosixThread *t = (PosixThread *)handle;
    if (t == nullptr) return;
    if (!t->joined) {
        // Closing the handle of a running thread lets it run on, as on
        // Windows; its record must then outlive it, so it is kept.
        pthread_detach(t->thread);
        return;
    }
    // After the join the thread has ended and can no longer read its record, so the record is
    // freed here and the handle is dead.
    free(t);
}

PlatformLock PlatformCreateLock(void) {
    pthread_mutex_t *mutex = (pthread_mutex_t *)malloc(sizeof(pthread_mutex_t));
    if (mutex == nullptr) return nullptr;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // The owner may enter again without blocking itself, and must leave as many times as it
    // entered before another thread gets in.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE); // critical sections nest
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return mutex;
}

void PlatformDestroyLock(PlatformLock lock) {
    if (lock == nullptr) return;
    pthread_mutex_destroy((pthread_mutex_t *)lock);
    free(lock);
}

// A null lock makes entering and leaving do nothing, so code whose lock could not be created runs
// on without mutual exclusion.
void PlatformEnterLock(PlatformLock lock) {
    if (lock != nullptr) pthread_mutex_lock((pthread_mutex_t *)lock);
}

void PlatformLeaveLock(PlatformLock lock) {
    if (lock != nullptr) pthread_mutex_unlock((pthread_mutex_t *)lock);
}

// The signal is a bare condition variable and remembers nothing: a wake with no thread waiting is
// lost. The state being waited for must live in data guarded by the lock.
PlatformSignal PlatformCreateSignal(void) {
    pthread_cond_t *condition = (pthread_cond_t *)malloc(sizeof(pthread_cond_t));
    if (condition != nullptr) pthread_cond_init(condition, nullptr);
    return condition;
}

void PlatformDestroySignal(PlatformSignal signal) {
    if (signal == nullptr) return;
    pthread_cond_destroy((pthread_cond_t *)signal);
    free(signal);
}

// Waiting releases one level of the recursive mutex. If the caller had entered it twice, it would
// stay locked during the wait and the thread meant to change the state could not get in. Wakeups
// can also come without a cause, so call this in a loop that tests the condition again.
void PlatformWaitSignal(PlatformSignal signal, PlatformLock lock) {
    pthread_cond_wait((pthread_cond_t *)signal, (pthread_mutex_t *)lock); // the lock is held once
}

void PlatformWakeAll(PlatformSignal signal) { pthread_cond_broadcast((pthread_cond_t *)signal); }

void PlatformSleep(uint32_t milliseconds) {
    struct timespec t = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep writes the time still left back into t, so the next round sleeps
    // for the remainder and not for the full time again.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// ---------------------------------------------------------------------------
// Rights and the shell
// ---------------------------------------------------------------------------
bool PlatformIsProcessElevated(void) { return geteuid() == 0; }

// Runs a program and collects its first line of output (without the line
// feed); false when it cannot run or exits with an error.
static bool CaptureLine(char *const argv[], char *out, size_t capacity) {
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of the started program, and out of programs that
    // other threads start meanwhile. The copy that dup2 makes as descriptor 1 does not carry the
    // flag, so the child still has its output.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to go before the reading starts: while it is open, read would
    // never report the end of the output and the loop below would hang.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        return false;
    }
    size_t used = 0;
    char chunk[512];
    ssize_t n;
    while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        // Once out is full, the outer loop still reads and throws away the rest. A child with much
        // to say would otherwise block on a full pipe, and the waitpid below would wait for it
        // forever.
        for (ssize_t i = 0; i < n && used + 1 < capacity; i++) out[used++] = chunk[i];
    }
    close(pipeFds[0]);
    out[used < capacity ? used : capacity - 1] = 0;
    char *newline = strchr(out, '\n');
    if (newline != nullptr) *newline = 0;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An empty first line counts as failure too, so a caller that gets true has some text in out.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && out[0] != 0;
}

// Tells beforehand whether a helper can be started. Empty PATH entries are passed over: for
// "/usr/bin::/bin" the folders tried are /usr/bin and /bin. access also accepts a folder of that
// name, since it tests the permission and not the file type.
bool PosixProgramOnPath(const char *name) {
    const char *path = getenv("PATH");
    if (path == nullptr) return false;
    char candidate[PATH_MAX];
    while (*path != 0) {
        const char *end = strchr(path, ':');
        size_t n = end != nullptr ? (size_t)(end - path) : strlen(path);
        snprintf(candidate, sizeof candidate, "%.*s/%s", (int)n, path, name);
        if (n > 0 && access(candidate, X_OK) == 0) return true;
        path += n;
        if (*path == ':') path++;
    }
    return false;
}

// Each case either builds a Linux path in p, which is converted at the end, or returns by itself.
// out is emptied first, so a failure leaves an empty text whichever way the function ends.
bool PlatformGetKnownFolder(PlatformKnownFolder folder, WideChar *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    char p[PATH_MAX];
    switch (folder) {
    case PLATFORM_FOLDER_DESKTOP: {
        char *const argv[] = {(char *)"xdg-user-dir", (char *)"DESKTOP", nullptr};
        char home[PATH_MAX];
        const char *h = getenv("HOME");
        snprintf(home, sizeof home, "%s", h != nullptr ? h : "");
        // xdg-user-dir answers $HOME itself when no desktop folder is set up.
        if (!(PosixProgramOnPath("xdg-user-dir") && CaptureLine(argv, p, sizeof p) && p[0] == '/' &&
              strcmp(p, home) != 0)) {
            if (home[0] != '/') return false;
            // Reached when xdg-user-dir is missing, fails, gives no absolute path or answers with
            // the home folder. Without an absolute $HOME there is nothing to build on, and the
            // call fails.
            snprintf(p, sizeof p, "%s/Desktop", home);
        }
        break;
    }
    case PLATFORM_FOLDER_PROGRAMS: {
        char data[PATH_MAX];
        if (!PosixDataHome(data, sizeof data)) return false;
        // Desktop menus look for a user's desktop entries in this folder, which makes it the
        // counterpart of the Start menu's Programs folder.
        snprintf(p, sizeof p, "%s/applications", data);
        break;
    }
    case PLATFORM_FOLDER_LOCAL_APPDATA:
        if (!PosixDataHome(p, sizeof p)) return false;
        break;
    case PLATFORM_FOLDER_PROGRAM_FILES: {
        static const WideChar programFiles[] = u"C:\\Program Files";
        // This fixed text is already in Windows form and skips the conversion. The array counts
        // its terminator, so 16 characters need a capacity of 17.
        if (capacity < sizeof programFiles / sizeof programFiles[0]) return false;
        memcpy(out, programFiles, sizeof programFiles);
        return true;
    }
    default:
        return false;
    }
    if (!PosixPathToWindows(p, out, capacity)) {
        out[0] = 0;
        return false;
    }
    return true;
}

// Splits a parameter text the way CommandLineToArgvW does: blanks separate,
// double quotes group, 2n backslashes before a quote give n backslashes and
// a quote mark, 2n+1 give n backslashes and a literal quote.
static int SplitParameters(const char *text, char *storage, size_t capacity, char **argv, int maxArgs) {
    // Returns the number of arguments and writes no null after them; the caller keeps one more
    // slot in argv and fills it. The pointers lead into storage, which has to live as long as argv
    // is used.
    int count = 0;
    size_t used = 0;
    const char *p = text;
    while (*p != 0 && count < maxArgs) {
        while (*p == ' ' || *p == '\t') p++;
        if (*p == 0) break;
        // The slot is taken before any character is read, so a bare pair of quotes yields an empty
        // argument instead of vanishing.
        argv[count++] = storage + used;
        bool quoted = false;
        while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                size_t slashes = 0;
                while (*p == '\\') slashes++, p++;
                // Backslashes are special just before a quote. Three of them and a quote give one
                // backslash and a literal quote, and the quote is consumed here. Two and a quote
                // give one backslash, and the quote is left for the next round, where it opens or
                // closes a group. Elsewhere, as in C:\dir, they are copied as they are.
                if (*p == '"') {
                    for (size_t i = 0; i < slashes / 2 && used + 1 < capacity; i++) storage[used++] = '\\';
                    if (slashes % 2 == 1) {
                        if (used + 1 < capacity) storage[used++] = '"';
                        p++;
                    }
                } else {
                    for (size_t i = 0; i < slashes && used + 1 < capacity; i++) storage[used++] = '\\';
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') { // "" inside quotes is a literal quote
                    if (used + 1 < capacity) storage[used++] = '"';
                    p += 2;
                } else {
                    // Quotes switch the grouping and are not copied; they do not end the argument.
                    // So a" "b becomes the single argument "a b".
                    quoted = !quoted;
                    p++;
                }
            } else {
                if (used + 1 < capacity) storage[used++] = *p;
                p++;
            }
        }
        if (used < capacity) storage[used++] = 0;
    }
    return count;
}

// Starts a program detached from this one (it outlives us and is reaped by
// init), in the given folder when there is one.
static bool SpawnDetached(char *const argv[], const char *folder) {
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        // A session of its own separates the new program from our terminal, so signals sent to our
        // process group, such as Ctrl+C, do not reach it.
        setsid();
        pid_t grandchild = fork();
        // The first child ends at once, with status 0 if the second fork worked. That leaves the
        // grandchild without a parent, so this process never has to wait for it and gathers no
        // zombies.
        if (grandchild != 0) _exit(grandchild > 0 ? 0 : 1);
        if (folder != nullptr && folder[0] != 0 && chdir(folder) != 0) _exit(127);
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) dup2(devnull, 0);
        execvp(argv[0], argv);
        // _exit and not exit: this is a forked copy of the process, and exit would run its exit
        // handlers and write out buffered output a second time.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // True means that the second process was created. A folder that cannot be entered or a program
    // that cannot be executed ends the grandchild with 127, which nobody here sees; callers
    // therefore check beforehand what they can.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static bool WideToPosixOrText(const WideChar *path, char *out, size_t capacity) {
    return path != nullptr && path[0] != 0 && PosixPathFromWindows(path, out, capacity);
}

// Turns the verb into a command line and starts it detached. The verbs are compared exactly, in
// lower case, and an unknown one fails. True means the start was under way, not that the program
// ran or succeeded.
bool PlatformShellExecute(const WideChar *verb, const WideChar *file, const WideChar *parameters,
                          const WideChar *folder) {
    char verbText[32], target[PATH_MAX], workFolder[PATH_MAX], parameterText[2048];
    if (verb == nullptr || PlatformWideToUtf8(verb, -1, verbText, sizeof verbText) == 0) return false;
    if (!WideToPosixOrText(file, target, sizeof target)) return false;
    workFolder[0] = 0;
    if (folder != nullptr && folder[0] != 0 && !PosixPathFromWindows(folder, workFolder, sizeof workFolder))
        return false;
    parameterText[0] = 0;
    if (parameters != nullptr && parameters[0] != 0 &&
        PlatformWideToUtf8(parameters, -1, parameterText, sizeof parameterText) == 0)
        return false;

    enum { MAX_ARGS = 64 };
    // Room for a helper and the target in front, 64 parameters and the closing null: 2 + 64 + 1 =
    // 67 slots.
    char *argv[MAX_ARGS + 3];
    char storage[2048];
    int argc = 0;
    if (strcmp(verbText, "runas") == 0) {
        // The helper is looked for first because SpawnDetached cannot report that it is missing.
        if (!PosixProgramOnPath("pkexec")) return false;
        argv[argc++] = (char *)"pkexec";
        argv[argc++] = target;
    } else if (strcmp(verbText, "explore") == 0) {
        if (!PosixProgramOnPath("xdg-open")) return false;
        argv[argc++] = (char *)"xdg-open";
        argv[argc++] = target;
    } else if (strcmp(verbText, "open") == 0) {
        struct stat st;
        if (stat(target, &st) != 0) return false;
        // A folder usually has execute permission too, meaning that it may be entered, so access
        // alone would take it for a program. Folders and files that cannot be executed go to
        // xdg-open, which picks the application for them.
        if (S_ISDIR(st.st_mode) || access(target, X_OK) != 0) {
            if (!PosixProgramOnPath("xdg-open")) return false;
            argv[argc++] = (char *)"xdg-open";
        }
        argv[argc++] = target;
    } else {
        return false;
    }
    argc += SplitParameters(parameterText, storage, sizeof storage, argv + argc, MAX_ARGS);
    argv[argc] = nullptr;
    // argv points into buffers of this function. That is enough, because the fork gives the child
    // its own copy before the function returns.
    return SpawnDetached(argv, workFolder);
}

// Writes a file through a temporary name and a rename, so readers never see
// half of it.
static bool WriteFileAtomically(const char *path, const char *text, size_t length) {
    char temporary[PATH_MAX];
    // The temporary file lies beside the target because rename replaces a file in one step just
    // within one file system. The process id keeps two programs writing the same file from sharing
    // a temporary.
    int n = snprintf(temporary, sizeof temporary, "%s.tmp%lu", path, (unsigned long)getpid());
    if (n < 0 || (size_t)n >= sizeof temporary) return false;
    int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        return false;
    }
    bool ok = write(fd, text, length) == (ssize_t)length;
    // close stands first so that it runs after a failed write as well; the other way round, &&
    // would skip it and leak the descriptor. Its result counts because some file systems report a
    // failed write no sooner than here.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temporary, path) == 0;
    if (!ok) unlink(temporary);
    return ok;
}

// A desktop entry is built into a bounded text; a value that does not fit,
// or holds a character no entry can carry, fails the whole entry.
typedef struct DesktopEntryText {
    char *text;
    // used leaves out the terminator and stays below capacity, so capacity - used in EntryAppend
    // is at least 1 and cannot wrap.
    size_t capacity, used;
    // Once false it stays false and later appends do nothing. Callers can append a whole entry and
    // test it once at the end.
    bool ok;
} DesktopEntryText;

static void EntryAppend(DesktopEntryText *entry, const char *bytes, size_t length) {
    // Equal is already too long, since the terminator needs a byte: with capacity 10 and 4 used, 5
    // bytes fit and 6 do not.
    if (!entry->ok || length >= entry->capacity - entry->used) {
        entry->ok = false;
        return;
    }
    memcpy(entry->text + entry->used, bytes, length);
    entry->used += length;
    entry->text[entry->used] = 0;
}

static void EntryAppendText(DesktopEntryText *entry, const char *text) {
    EntryAppend(entry, text, strlen(text));
}

// A string value with the escapes every value takes: "\\" for a backslash,
// "\n", "\t" and "\r" for line breaks and tabs (a raw line break would
// start a key of its own), "\s" for a leading or trailing space (readers
// trim those). No entry can carry another control character: it fails.
static void EntryAppendValue(DesktopEntryText *entry, const char *value) {
    size_t length = strlen(value);
    for (size_t i = 0; i < length; i++) {
        // Unsigned, so that the bytes of a UTF-8 character, 0x80 and up, are not negative and
        // taken for control characters below.
        unsigned char c = (unsigned char)value[i];
        const char *escape = nullptr;
        if (c == '\\')
            escape = "\\\\";
        else if (c == '\n')
            escape = "\\n";
        else if (c == '\t')
            escape = "\\t";
        else if (c == '\r')
            escape = "\\r";
        else if (c == ' ' && (i == 0 || i + 1 == length))
            escape = "\\s";
        else if (c < 0x20 || c == 0x7F)
            entry->ok = false;
        if (escape != nullptr)
            EntryAppendText(entry, escape);
        else
            EntryAppend(entry, value + i, 1);
    }
}

// One argument of an Exec command line: in double quotes, with the double
// quote, backquote, dollar sign and backslash each preceded by a backslash
// inside them, and '%' doubled (a lone one would be a field code). The
// value's own escapes come on top (EntryAppendValue), so a backslash in a
// path is written as four.
static void QuoteExecArgument(const char *argument, char *out, size_t capacity, bool *ok) {
    size_t used = 0;
    // Keeps one byte free for the terminator. It clears *ok but never sets it, so one flag can
    // gather the outcome of several calls, as in PlatformCreateShortcut.
    auto put = [&](char c) {
        if (used + 1 >= capacity)
            *ok = false;
        else
            out[used++] = c;
    };
    put('"');
    for (const char *c = argument; *c != 0; c++) {
        // The argument a$b% comes out as "a\$b%%", with the outer quotes being part of the output.
        if (*c == '"' || *c == '`' || *c == '$' || *c == '\\') put('\\');
        if (*c == '%') put('%');
        put(*c);
    }
    put('"');
    if (capacity > 0) out[used < capacity ? used : capacity - 1] = 0;
}

// Builds the desktop entry in memory and writes it in one go, so a failure before the write leaves
// an existing shortcut untouched. The link path and a given target must convert or the call fails;
// the results for folder, icon, arguments and description are not checked.
bool PlatformCreateShortcut(const WideChar *linkPath, const WideChar *target, const WideChar *arguments,
                            const WideChar *folder, const WideChar *description, const WideChar *icon,
                            WideChar *writtenPath, uint32_t writtenCapacity) {
    if (linkPath == nullptr || linkPath[0] == 0) return false;
    // The link path with ".desktop" in place of ".lnk".
    enum { UNITS = 1024 };
    WideChar link[UNITS];
    int length = PlatformWideLength(linkPath);
    // ".desktop" takes 8 units and its terminator one more. The check comes before the suffix is
    // taken off, so it covers a path with no ".lnk" as well.
    if (length + 9 >= UNITS) return false;
    memcpy(link, linkPath, (size_t)length * sizeof(WideChar));
    // Setting bit 0x20 turns the capitals L, N and K into small letters, so "App.LNK" and
    // "App.lnk" both become "App.desktop". Another ending is kept and the extension added after
    // it.
    if (length >= 4 && link[length - 4] == '.' && (link[length - 3] | 0x20) == 'l' &&
        (link[length - 2] | 0x20) == 'n' && (link[length - 1] | 0x20) == 'k')
        length -= 4;
    static const WideChar extension[] = u".desktop";
    memcpy(link + length, extension, sizeof extension);

    char linkFile[PATH_MAX], targetFile[PATH_MAX] = "", workFolder[PATH_MAX] = "", iconFile[PATH_MAX] = "";
    char args[1024] = "", comment[1024] = "", name[256] = "";
    if (!PosixPathFromWindows(link, linkFile, sizeof linkFile)) return false;
    if (target != nullptr && target[0] != 0 && !PosixPathFromWindows(target, targetFile, sizeof targetFile))
        return false;
    if (folder != nullptr && folder[0] != 0) PosixPathFromWindows(folder, workFolder, sizeof workFolder);
    if (icon != nullptr && icon[0] != 0) PosixPathFromWindows(icon, iconFile, sizeof iconFile);
    if (arguments != nullptr) PlatformWideToUtf8(arguments, -1, args, sizeof args);
    if (description != nullptr) PlatformWideToUtf8(description, -1, comment, sizeof comment);
    const char *base = strrchr(linkFile, '/');
    // The name shown is the file name up to its last dot: /home/u/App.desktop gives "App".
    snprintf(name, sizeof name, "%s", base != nullptr ? base + 1 : linkFile);
    char *dot = strrchr(name, '.');
    if (dot != nullptr) *dot = 0;

    // Exec: the target and the arguments (split as Windows splits a command
    // line), each quoted.
    enum { MAX_ARGS = 64 };
    char exec[4 * PATH_MAX + 2048], storage[1024], *argv[MAX_ARGS + 1];
    bool fits = true;
    QuoteExecArgument(targetFile, exec, sizeof exec, &fits);
    int argc = SplitParameters(args, storage, sizeof storage, argv, MAX_ARGS);
    for (int i = 0; i < argc; i++) {
        // QuoteExecArgument ends its output with a zero each time, so strlen finds where the next
        // argument goes. The blank replaces that zero, and the quoted text starts one byte later.
        size_t used = strlen(exec);
        if (used + 1 >= sizeof exec) fits = false;
        if (!fits) break;
        exec[used] = ' ';
        QuoteExecArgument(argv[i], exec + used + 1, sizeof exec - used - 1, &fits);
    }
    if (!fits) return false;

    char text[16384];
    DesktopEntryText entry = {text, sizeof text, 0, true};
    text[0] = 0;
    const struct {
        const char *key, *value;
    } lines[] = {{"Type", "Application"}, {"Name", name},       {"Exec", exec},
                 {"Path", workFolder},    {"Comment", comment}, {"Icon", iconFile}};
    EntryAppendText(&entry, "[Desktop Entry]\n");
    for (const auto &line : lines) {
        // A key with nothing to say is left out, so an entry without an icon or a working folder
        // has no empty Icon or Path line.
        if (line.value[0] == 0) continue;
        EntryAppendText(&entry, line.key);
        EntryAppendText(&entry, "=");
        EntryAppendValue(&entry, line.value);
        EntryAppendText(&entry, "\n");
    }
    if (!entry.ok) return false;
    if (!WriteFileAtomically(linkFile, text, entry.used)) return false;
    // WriteFileAtomically creates the file without execute permission, and several desktops refuse
    // to start an entry from the desktop folder without it. The result is ignored because the
    // entry is already in place.
    chmod(linkFile, 0755);
    // Hands back the path really used, which differs from linkPath in its extension. If it does
    // not fit, writtenPath is empty and the call still returns true, because the shortcut exists.
    if (writtenPath != nullptr && writtenCapacity > 0) {
        uint32_t units = (uint32_t)PlatformWideLength(link) + 1;
        if (units <= writtenCapacity)
            memcpy(writtenPath, link, units * sizeof(WideChar));
        else
            writtenPath[0] = 0;
    }
    return true;
}

// The value of an entry line with its escapes undone ("\s", "\n", "\t",
// "\r", "\\"); false for an escape no writer makes.
static bool UnescapeEntryValue(const char *value, char *out, size_t capacity) {
    size_t used = 0;
    for (const char *c = value; *c != 0; c++) {
        char plain = *c;
        if (*c == '\\') {
            // A backslash at the very end meets the terminator here and fails in the last branch;
            // going on would let the loop step past the end of the text.
            c++;
            if (*c == 's')
                plain = ' ';
            else if (*c == 'n')
                plain = '\n';
            else if (*c == 't')
                plain = '\t';
            else if (*c == 'r')
                plain = '\r';
            else if (*c == '\\')
                plain = '\\';
            else
                return false;
        }
        if (used + 1 >= capacity) return false;
        out[used++] = plain;
    }
    out[used] = 0;
    return true;
}

// The first argument of an Exec command line, undoing QuoteExecArgument (or
// a bare word up to the first blank); "%%" is one '%'.
static bool FirstExecArgument(const char *exec, char *out, size_t capacity) {
    size_t used = 0;
    const char *c = exec;
    bool quoted = *c == '"';
    if (quoted) c++;
    for (; *c != 0; c++) {
        if (quoted && *c == '"') break;
        if (!quoted && (*c == ' ' || *c == '\t')) break;
        // The character after the backslash is taken as it stands. It is not tested against the
        // closing quote above, so an escaped quote does not end the argument.
        if (quoted && *c == '\\' && c[1] != 0) c++;
        if (*c == '%') {
            if (c[1] != '%') return false; // a field code, never a path of ours
            c++;
        }
        if (used + 1 >= capacity) return false;
        out[used++] = *c;
    }
    // Without its closing quote the argument may be cut short, so it is refused rather than
    // returned as a path.
    if (quoted && *c != '"') return false;
    out[used] = 0;
    return used > 0;
}

// The reverse of PlatformCreateShortcut, for the path that it reports in writtenPath: linkPath is
// opened as given, and ".lnk" is not replaced here. On failure out is empty.
bool PlatformReadShortcutTarget(const WideChar *linkPath, WideChar *out, uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    out[0] = 0;
    char linkFile[PATH_MAX];
    if (linkPath == nullptr || !PosixPathFromWindows(linkPath, linkFile, sizeof linkFile)) return false;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from hanging on a named pipe with no writer. The checks below use the open descriptor,
    // so they apply to the very file that is then read.
    int fd = open(linkFile, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) {
        if (fd >= 0) close(fd);
        PlatformSetLastError(PLATFORM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    // From here the stream owns the descriptor and fclose closes it; just a failed fdopen leaves
    // it to be closed by hand.
    FILE *f = fdopen(fd, "rb");
    if (f == nullptr) {
        close(fd);
        return false;
    }
    // Exec= of the [Desktop Entry] group; other groups (actions) are not the
    // program the entry starts.
    char line[4 * PATH_MAX + 2048], exec[sizeof line] = "";
    bool inEntry = false, found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr) {
        line[strcspn(line, "\r\n")] = 0;
        if (line[0] == '[')
            inEntry = strcmp(line, "[Desktop Entry]") == 0;
        else if (inEntry && strncmp(line, "Exec=", 5) == 0)
            found = UnescapeEntryValue(line + 5, exec, sizeof exec);
    }
    fclose(f);
    char program[PATH_MAX];
    // The two layers come off in the reverse of the order they were put on. A path /a\b stands in
    // the file with four backslashes, UnescapeEntryValue leaves two and FirstExecArgument one. A
    // program name without a leading slash is refused, as it would depend on PATH.
    if (!found || !FirstExecArgument(exec, program, sizeof program) || program[0] != '/' ||
        !PosixPathToWindows(program, out, capacity)) {
        out[0] = 0;
        PlatformSetLastError(PLATFORM_ERROR_FILE_NOT_FOUND);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The registry
// ---------------------------------------------------------------------------
enum { REGISTRY_MAX_VALUES = 64 };

// A copy in memory of one key's file, read when the key is opened and written back whole on each
// change. What others write to the file in between is not seen. It takes about 140 KB, hence the
// heap.
typedef struct PosixRegistryKey {
    char file[PATH_MAX];
    int count;
    char names[REGISTRY_MAX_VALUES][128];
    char values[REGISTRY_MAX_VALUES][2048];
} PosixRegistryKey;

bool PosixRegistryKeyFile(const WideChar *subkey, char *out, size_t capacity) {
    char config[PATH_MAX], sub[1024];
    if (subkey == nullptr || !PosixConfigHome(config, sizeof config) ||
        PlatformWideToUtf8(subkey, -1, sub, sizeof sub) == 0 || sub[0] == 0)
        return false;
    for (char *c = sub; *c != 0; c++)
        if (*c == '\\') *c = '/';
    // The backslashes have been turned into slashes by now, so a key beginning with either is
    // caught. The test for ".." is a plain search and also refuses a harmless name such as "a..b".
    if (strstr(sub, "..") != nullptr || sub[0] == '/') { // never out of the registry folder
        PlatformSetLastError(PLATFORM_ERROR_INVALID_PARAMETER);
        return false;
    }
    int n = snprintf(out, capacity, "%s/velm/registry/HKCU/%s.reg", config, sub);
    return n > 0 && (size_t)n < capacity;
}

PlatformRegistryKey PlatformRegistryCreateUserKey(const WideChar *subkey) {
    PosixRegistryKey *key = (PosixRegistryKey *)calloc(1, sizeof(PosixRegistryKey));
    if (key == nullptr) return nullptr;
    if (!PosixRegistryKeyFile(subkey, key->file, sizeof key->file)) {
        free(key);
        return nullptr;
    }
    char folder[PATH_MAX];
    snprintf(folder, sizeof folder, "%s", key->file);
    *strrchr(folder, '/') = 0;
    if (!PosixMakeFolders(folder)) {
        PlatformSetLastError(PosixErrorFromErrno(errno));
        free(key);
        return nullptr;
    }
    // Values already stored stay, as with an existing key.
    FILE *f = fopen(key->file, "rb");
    if (f != nullptr) {
        char line[2300];
        while (key->count < REGISTRY_MAX_VALUES && fgets(line, sizeof line, f) != nullptr) {
            line[strcspn(line, "\r\n")] = 0;
            char *eq = strchr(line, '=');
            if (eq == nullptr) continue;
            *eq = 0;
            snprintf(key->names[key->count], sizeof key->names[0], "%s", line);
            snprintf(key->values[key->count], sizeof key->values[0], "%s", eq + 1);
            key->count++;
        }
        fclose(f);
    }
    return key;
}

// Changes the copy in memory, then writes out the whole key. A known name keeps its place and a
// new one goes to the end. Names are compared exactly, so case matters.
static bool RegistrySet(PosixRegistryKey *key, const char *name, const char *value) {
    int index = 0;
    while (index < key->count && strcmp(key->names[index], name) != 0) index++;
    if (index == key->count) {
        // A full key refuses a new name, while the 64 it has can still be changed.
        if (key->count == REGISTRY_MAX_VALUES) return false;
        key->count++;
    }
    snprintf(key->names[index], sizeof key->names[0], "%s", name);
    snprintf(key->values[index], sizeof key->values[0], "%s", value);
    // Too large to put on every thread's stack with ease, and one per thread so that two keys can
    // be written at once. A line needs at most 127 + 1 + 2047 + 1 = 2176 bytes, so 2200 for each
    // value is enough.
    static thread_local char text[REGISTRY_MAX_VALUES * 2200];
    size_t used = 0;
    for (int i = 0; i < key->count; i++) {
        int n = snprintf(text + used, sizeof text - used, "%s=%s\n", key->names[i], key->values[i]);
        if (n < 0 || (size_t)n >= sizeof text - used) return false;
        used += (size_t)n;
    }
    return WriteFileAtomically(key->file, text, used);
}

bool PlatformRegistrySetString(PlatformRegistryKey handle, const WideChar *name, const WideChar *value) {
    PosixRegistryKey *key = (PosixRegistryKey *)handle;
    char nameText[128], valueText[2048] = "";
    if (key == nullptr || name == nullptr || PlatformWideToUtf8(name, -1, nameText, sizeof nameText) == 0)
        return false;
    // The conversion returns 0 for failure, so a null or empty value goes round it and is stored
    // as an empty string.
    if (value != nullptr && value[0] != 0 && PlatformWideToUtf8(value, -1, valueText, sizeof valueText) == 0)
        return false;
    // One value per line: a line break inside a value is stored as a blank.
    for (char *c = valueText; *c != 0; c++)
        if (*c == '\n' || *c == '\r') *c = ' ';
    return RegistrySet(key, nameText, valueText);
}

bool PlatformRegistrySetDword(PlatformRegistryKey handle, const WideChar *name, uint32_t value) {
    PosixRegistryKey *key = (PosixRegistryKey *)handle;
    char nameText[128], valueText[16];
    if (key == nullptr || name == nullptr || PlatformWideToUtf8(name, -1, nameText, sizeof nameText) == 0)
        return false;
    // Stored as decimal text with no mark of its type: the number 5 and the string "5" give the
    // same line. The largest value has 10 digits and fits.
    snprintf(valueText, sizeof valueText, "%u", value);
    return RegistrySet(key, nameText, valueText);
}

// Each set has already written the file, so there is nothing left to save here.
void PlatformRegistryClose(PlatformRegistryKey key) { free(key); }

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------
bool PlatformPickFolder(void *, const WideChar *title, const WideChar *initial, WideChar *out,
                        uint32_t capacity) {
    if (out == nullptr || capacity == 0) return false;
    char titleText[256] = "Select Folder", start[PATH_MAX] = "", picked[PATH_MAX];
    if (title != nullptr && title[0] != 0) PlatformWideToUtf8(title, -1, titleText, sizeof titleText);
    // One byte less than the buffer is offered, which leaves room for the slash added below. With
    // that slash zenity opens inside the folder instead of selecting it in its parent.
    if (initial != nullptr && initial[0] != 0 && PosixPathFromWindows(initial, start, sizeof start - 1)) {
        size_t n = strlen(start);
        if (n > 0 && start[n - 1] != '/') start[n] = '/', start[n + 1] = 0;
    }
    char filename[PATH_MAX + 16];
    snprintf(filename, sizeof filename, "--filename=%s", start);
    // Without a start folder the null in the place of the filename argument ends the list early,
    // and the one after it is not reached.
    char *zenity[] = {(char *)"zenity",
                      (char *)"--file-selection",
                      (char *)"--directory",
                      (char *)"--title",
                      titleText,
                      start[0] != 0 ? filename : nullptr,
                      nullptr};
    char *kdialog[] = {(char *)"kdialog",
                       (char *)"--getexistingdirectory",
                       start[0] != 0 ? start : (char *)".",
                       (char *)"--title",
                       titleText,
                       nullptr};
    bool ok = false;
    // kdialog is the choice when zenity is not installed, not a second try: if the user cancels
    // zenity, the call returns false and no other dialog appears.
    if (PosixProgramOnPath("zenity"))
        ok = CaptureLine(zenity, picked, sizeof picked);
    else if (PosixProgramOnPath("kdialog"))
        ok = CaptureLine(kdialog, picked, sizeof picked);
    if (!ok || picked[0] != '/') return false;
    return PosixPathToWindows(picked, out, capacity);
}

bool PlatformSetWindowIcon(void *, int) { return false; }

// The build links the 256-pixel icon image in as two symbols (see
// rcdata_posix.cpp); a program built without it has none.
extern "C" {
extern const unsigned char velm_icon_101_rgba[] __attribute__((weak));
extern const uint64_t velm_icon_101_size __attribute__((weak));
}

// Gets the side of the square image from its byte count, at 4 bytes a pixel. 262144 bytes stop the
// loop at 256, since 256 * 256 * 4 is exactly that. Four bytes more would stop it at 257, where
// the product no longer matches, and the call fails; so does a size of 0. The pixels stay in the
// program's image and are not the caller's to free.
bool PlatformFindIconImage(int number, const unsigned char **rgba, int *side) {
    if (number != 101 || &velm_icon_101_size == nullptr || velm_icon_101_rgba == nullptr) return false;
    uint64_t bytes = velm_icon_101_size;
    int s = 1;
    while ((uint64_t)s * (uint64_t)s * 4 < bytes && s < 1024) s++;
    if ((uint64_t)s * (uint64_t)s * 4 != bytes) return false;
    *rgba = velm_icon_101_rgba;
    *side = s;
    return true;
}

// Writes to standard error first, so the message is there even without a desktop. The dialog
// follows when DISPLAY is set and zenity is found, and the call then blocks until it is closed,
// because CaptureLine waits for the program to end.
void PlatformMessageBox(const char *title, const char *text) {
    const char *t = title != nullptr ? title : "";
    const char *m = text != nullptr ? text : "";
    PlatformWriteConsole(2, t);
    PlatformWriteConsole(2, ": ");
    PlatformWriteConsole(2, m);
    PlatformWriteConsole(2, "\n");
    const char *display = getenv("DISPLAY");
    if (display == nullptr || display[0] == 0 || !PosixProgramOnPath("zenity")) return;
    char titleArgument[512], textArgument[2048];
    snprintf(titleArgument, sizeof titleArgument, "--title=%s", t);
    snprintf(textArgument, sizeof textArgument, "--text=%s", m);
    // --no-markup makes zenity show the text as it is; otherwise a '<' or '&' in a path or message
    // would be read as markup.
    char *argv[] = {(char *)"zenity", (char *)"--error", (char *)"--no-markup",
                    titleArgument,    textArgument,      nullptr};
    char ignored[16];
    CaptureLine(argv, ignored, sizeof ignored);
}

bool PlatformGetUtf8Arguments(int *, char ***) { return false; } // main's arguments are UTF-8 already
