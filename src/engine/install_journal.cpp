// install_journal.cpp - see install_journal.h.
#include "engine/install_journal.h"

#include "engine/folder_text.h"
#include "engine/install.h"
#include "engine/support_log.h"
#include "engine/version_file.h"
#include "platform/platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Writes the run journal of an install and, when it is settled, finishes or undoes what it
// describes. BeginInstallJournal, AppendInstallJournal and CloseInstallJournal work on one open
// writer, and the first failed write ends it. SettleInstallJournal reads the list back in two
// passes, one to count its lines and one to sort them by kind; a COMMIT= line then decides between
// FinishJournal and UndoJournal. Both skip what is already gone and keep the first error, and the
// journal is removed only when there was none, so a later settle can take up the rest.
enum { SUFFIX_LENGTH = sizeof INSTALL_STAGED_SUFFIX - 1, JOURNAL_NAME_SIZE = 1024 };

// Tests each part of the path at the separator or end that closes it. In
// data\shaders.velm-new\water.fx the part closed at offset 21 has the suffix in the 9 bytes from
// 12, so the file counts as staged though its own name is plain. The comparison is exact, case
// included.
bool IsStagedName(const char *relative, size_t length) {
    for (size_t end = 0; end <= length; end++) {
        if (end < length && !IsPathSeparator(relative[end])) continue;
        if (end >= SUFFIX_LENGTH &&
            memcmp(relative + end - SUFFIX_LENGTH, INSTALL_STAGED_SUFFIX, SUFFIX_LENGTH) == 0)
            return true;
    }
    return false;
}

bool BeginInstallJournal(InstallJournal *journal, InstallFolder *folder, const InstallInfoText *lines,
                         char *error, int capacity) {
    journal->folder = folder;
    journal->open = false;
    static const char mark[] = INSTALL_INFO_KEY_JOURNAL INSTALL_JOURNAL_MARK "\r\n";
    if (!OpenNewInstalledFile(folder, INSTALL_PENDING_FILE_NAME, &journal->file, error, capacity))
        return false;
    journal->open = true;
    if (!WriteFilePiece(&journal->file, mark, sizeof mark - 1, error, capacity) ||
        (lines->length > 0 && !WriteFilePiece(&journal->file, lines->text, lines->length, error, capacity))) {
        journal->open = false; // the writer removed the file cut short
        return false;
    }
    return true;
}

bool AppendInstallJournal(InstallJournal *journal, const char *lines, size_t length, char *error,
                          int capacity) {
    if (!journal->open) {
        if (error != nullptr && capacity > 0)
            snprintf(error, (size_t)capacity, "%s", "The run journal is not open.");
        return false;
    }
    if (length == 0 || WriteFilePiece(&journal->file, lines, length, error, capacity)) return true;
    // Later appends now fail at once, and CloseInstallJournal leaves the writer alone.
    journal->open = false;
    return false;
}

void CloseInstallJournal(InstallJournal *journal) {
    if (!journal->open) return;
    char error[360];
    FinishFileWriter(&journal->file, error, sizeof error);
    journal->open = false;
}

char *ReadInstalledList(InstallFolder *folder, const char *name, size_t *size) {
    *size = 0;
    PlatformFile file = OpenInstalledFileForReading(folder, name);
    if (file == nullptr) return nullptr;
    uint64_t length = 0;
    char *text = nullptr;
    // The limit is checked before the allocation, so a larger list is refused whole, never cut
    // short. An empty list gives an empty string of size 0, which callers can tell from nullptr.
    if (PlatformGetFileSize(file, &length) && length <= INSTALL_INFO_MAX_BYTES) {
        text = (char *)malloc((size_t)length + 1);
        if (text != nullptr && length > 0 && !PlatformReadFileAt(file, 0, text, (uint32_t)length)) {
            free(text);
            text = nullptr;
        }
        if (text != nullptr) {
            text[length] = 0;
            *size = (size_t)length;
        }
    }
    PlatformCloseFile(file);
    return text;
}

// The journal's lines, gathered by kind.
typedef struct JournalLines {
    bool marked, committed;
    InstallInfoLine *files, *folders, *drops, *dropFolders, *moves; // before the commit: files, folders
    uint32_t fileCount, folderCount, dropCount, dropFolderCount, moveCount;
    uint32_t capacity; // of each array: the number of lines
    char version[INSTALL_INFO_VERSION_SIZE];
} JournalLines;

static void CountLine(const InstallInfoLine *, void *context) { (*(uint32_t *)context)++; }

static void TakeJournalLine(const InstallInfoLine *line, void *context) {
    JournalLines *lines = (JournalLines *)context;
    switch (line->key) {
    case INSTALL_INFO_JOURNAL:
        lines->marked = true;
        break;
    case INSTALL_INFO_COMMIT:
        lines->committed = true;
        snprintf(lines->version, sizeof lines->version, "%.*s", (int)line->length, line->value);
        break;
    case INSTALL_INFO_FILE:
        // After the commit, FILE= lines carry final names for the uninstaller; only those before
        // it name staged files that an undo may remove.
        if (!lines->committed) lines->files[lines->fileCount++] = *line;
        break;
    case INSTALL_INFO_FOLDER:
        if (!lines->committed) lines->folders[lines->folderCount++] = *line;
        break;
    case INSTALL_INFO_DROP:
        if (lines->committed) lines->drops[lines->dropCount++] = *line;
        break;
    case INSTALL_INFO_DROP_FOLDER:
        if (lines->committed) lines->dropFolders[lines->dropFolderCount++] = *line;
        break;
    case INSTALL_INFO_MOVE:
        if (lines->committed) lines->moves[lines->moveCount++] = *line;
        break;
    default:
        break;
    }
}

// A line's value as a terminated relative path inside the folder; false
// for one that would leave it, or does not fit.
static bool LinePath(const InstallInfoLine *line, char *out, size_t capacity) {
    // The value is not terminated, so its length is checked first, leaving a byte for the
    // terminator: with a capacity of 1024, 1023 bytes still fit.
    if (line->length == 0 || line->length >= capacity) return false;
    memcpy(out, line->value, line->length);
    out[line->length] = 0;
    return ListedPathStaysInside(out);
}

static void NoteError(JournalSettled *out, const char *format, const char *path) {
    // Only the first error is kept. The platform's last error is read before any formatting, since
    // another call could replace it.
    if (out->error[0] != 0) return;
    char reason[200];
    PlatformErrorText(PlatformLastError(), reason, sizeof reason);
    char text[sizeof out->error];
    snprintf(text, sizeof text, format, path);
    snprintf(out->error, sizeof out->error, "%s: %s", text, reason);
}

static void UndoJournal(InstallFolder *folder, const JournalLines *lines, JournalSettled *out) {
    char path[JOURNAL_NAME_SIZE];
    for (uint32_t i = 0; i < lines->fileCount; i++) {
        // Both tests guard the earlier install: a line that leaves the folder or names no staged
        // file is passed over, so a plain bin\game.dll is not deleted here.
        if (!LinePath(&lines->files[i], path, sizeof path) || !IsStagedName(path, strlen(path))) continue;
        if (!InstalledFileExists(folder, path)) continue;
        if (RemoveInstalledFile(folder, path))
            out->removed++;
        else
            NoteError(out, "Cannot remove %s", path);
    }
    // Folders are listed parents first, so going backwards tries each child before the folder that
    // holds it.
    for (uint32_t i = lines->folderCount; i-- > 0;)
        if (LinePath(&lines->folders[i], path, sizeof path)) RemoveInstalledFolder(folder, path);
}

// ownCommit: the run that wrote the journal carries out its own commit (a
// test build may cut it off after its first move).
static void FinishJournal(InstallFolder *folder, const JournalLines *lines, bool ownCommit,
                          JournalSettled *out) {
    // staged has room for the longest path plus the suffix, so the names built below are not cut.
    char path[JOURNAL_NAME_SIZE], staged[JOURNAL_NAME_SIZE + SUFFIX_LENGTH];
    // The version file goes first: it never names a release whose files are
    // not all in place.
    snprintf(staged, sizeof staged, "%s%s", VERSION_FILE_NAME, INSTALL_STAGED_SUFFIX);
    // The staged copy shows that the version move is still to come. Once it is gone, the version
    // file in place is the new one, and a repeated settle must leave it.
    if (InstalledFileExists(folder, staged) && !RemoveInstalledFile(folder, VERSION_FILE_NAME))
        NoteError(out, "Cannot remove %s", VERSION_FILE_NAME);
    for (uint32_t i = 0; i < lines->dropCount; i++) {
        if (!LinePath(&lines->drops[i], path, sizeof path)) continue;
        // A file already gone is no error, since an earlier attempt may have dropped it.
        bool there = InstalledFileExists(folder, path);
        if (there && RemoveInstalledFile(folder, path))
            out->removed++;
        else if (there)
            NoteError(out, "Cannot remove %s", path);
    }
    for (uint32_t i = 0; i < lines->dropFolderCount; i++)
        if (LinePath(&lines->dropFolders[i], path, sizeof path)) RemoveInstalledFolder(folder, path);
    for (uint32_t i = 0; i < lines->moveCount; i++) {
        if (!LinePath(&lines->moves[i], path, sizeof path)) continue;
        snprintf(staged, sizeof staged, "%s%s", path, INSTALL_STAGED_SUFFIX);
        size_t prefix = 0;
        char error[360] = "";
        InstalledPathKind kind = ExamineInstalledPath(folder, staged, &prefix, error, sizeof error);
        if (kind == INSTALLED_NOTHING || kind == INSTALLED_FILE_ON_WAY) continue; // moved before
        if (kind == INSTALLED_LINK_ON_WAY || kind == INSTALLED_UNREACHABLE) {
            if (out->error[0] == 0) snprintf(out->error, sizeof out->error, "%s", error);
            continue;
        }
        // Windows renames a folder only when nothing below it is held open.
        if (kind == INSTALLED_FOLDER) LetGoOfFolders(folder);
        if (MoveStagedInstalledPath(folder, path, INSTALL_STAGED_SUFFIX, error, sizeof error)) {
            out->moved++;
            if (ownCommit && out->moved == 1) InstallFaultPoint("moving");
        } else if (out->error[0] == 0)
            snprintf(out->error, sizeof out->error, "%s", error);
    }
}

bool SettleInstallJournal(InstallFolder *folder, bool earlierRun, JournalSettled *out) {
    memset(out, 0, sizeof *out);
    ForgetWhatWasMade(folder);
    size_t size = 0;
    char *text = ReadInstalledList(folder, INSTALL_PENDING_FILE_NAME, &size);
    if (text == nullptr) return true;
    uint32_t count = 0;
    ForEachInstallInfoLine(text, size, CountLine, &count);
    JournalLines lines = {};
    lines.capacity = count;
    // Five arrays share one block, each with room for every line of the list and one spare: 3
    // lines give 4 slots each, 20 in all, starting at 0, 4, 8, 12 and 16. No kind can then overrun
    // its part, and an empty list still gets a block.
    InstallInfoLine *all = (InstallInfoLine *)calloc((size_t)count * 5 + 5, sizeof(InstallInfoLine));
    if (all == nullptr) {
        free(text);
        snprintf(out->error, sizeof out->error, "%s", "Not enough memory.");
        out->found = true;
        return false;
    }
    lines.files = all;
    lines.folders = all + count + 1;
    lines.drops = all + 2 * (count + 1);
    lines.dropFolders = all + 3 * (count + 1);
    lines.moves = all + 4 * (count + 1);
    ForEachInstallInfoLine(text, size, TakeJournalLine, &lines);
    // A list without the mark stays untouched and found stays false; ReadEarlierRecords in the
    // plan reads it later as an earlier install's list.
    if (lines.marked) {
        out->found = true;
        out->committed = lines.committed;
        if (lines.committed)
            FinishJournal(folder, &lines, !earlierRun, out);
        else
            UndoJournal(folder, &lines, out);
        // With an error noted the journal stays, so the next settle can try again.
        if (out->error[0] == 0) {
            if (RemoveInstalledFile(folder, INSTALL_PENDING_FILE_NAME))
                out->done = true;
            else
                NoteError(out, "Cannot remove %s", INSTALL_PENDING_FILE_NAME);
        }
        if (earlierRun || out->error[0] != 0)
            SupportLogLine("%s an installation that did not finish: %u removed, %u moved%s%s",
                           lines.committed ? "Finished" : "Undid", out->removed, out->moved,
                           out->error[0] != 0 ? "; " : "", out->error);
    }
    free(all);
    free(text);
    // Having no journal to settle is success too.
    return out->done || !out->found;
}
