// location.cpp - see location.h.
//
// Sections:
//   [SECTION] Path texts        cleaning whole, joining a name to a folder
//   [SECTION] File system       nearest existing folder, free space, probe
//   [SECTION] Assessment        AssessInstallLocation, InstallLocationOk
//   [SECTION] Ready-made folders and the earlier install
//   [SECTION] Elevation         IsProcessElevated, the relaunch
#include "setup/location.h"

#include "engine/patch_folder.h"
#include "setup/repair_check.h"

#include "engine/file_facts.h"
#include "engine/files_in_the_way.h"
#include "engine/install_info.h"
#include "engine/install_space.h"
#include "engine/installed_release.h"
#include "engine/version_file.h"
#include "engine/payload.h"
#include "engine/uninstall_registration.h"
#include "engine/wide_text.h"
#include "setup/setup.h"
#include "platform/limits.h"

#include <cstdio>
#include <cstring>

enum {
    FOLDER_BYTES = FOLDER_PATH_SIZE, // a folder text, as in InstallFolderField
    WORK_BYTES = WORK_PATH_SIZE,     // a working copy; CleanPath keeps at most 511 bytes of its input
    WORK_UNITS = WORK_PATH_SIZE,     // a UTF-16 working path
    PROBE_UNITS = 600,               // the probe file's full name
    CLIENT_PATH_BYTES = 320          // "<folder>\velm.exe"
};

static const char ClientExecutable[] = "velm.exe";
static const char ProbePrefix[] = ".__velm_probe_";

// ---------------------------------------------------------------------------
// [SECTION] Path texts
// ---------------------------------------------------------------------------

// Length of text, or limit when it is limit bytes or longer.
static size_t BoundedLength(const char *text, size_t limit) {
    size_t n = 0;
    while (n < limit && text[n] != 0) n++;
    return n;
}

// CleanPath into out, refusing instead of cutting: false, with out empty, when
// the text is too long for CleanPath's working copy or the cleaned text does
// not fit in capacity bytes. A none text cleans to the empty text.
static bool CleanWhole(const char *in, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (in == nullptr) return true;
    if (BoundedLength(in, WORK_BYTES) >= WORK_BYTES) return false;
    char cleaned[WORK_BYTES];
    CleanPath(in, cleaned, sizeof cleaned);
    size_t n = strlen(cleaned);
    if (n >= (size_t)capacity) return false;
    memcpy(out, cleaned, n + 1);
    return true;
}

static bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// ---------------------------------------------------------------------------
// [SECTION] File system
// ---------------------------------------------------------------------------

static bool IsExistingFolder(const WideChar *path) {
    uint32_t attributes = PlatformGetFileAttributes(path);
    return attributes != PLATFORM_INVALID_ATTRIBUTES && (attributes & PLATFORM_ATTRIBUTE_DIRECTORY) != 0;
}

bool NearestExistingFolder(const char *path, WideChar *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    char cleaned[WORK_BYTES];
    if (!CleanWhole(path, cleaned, sizeof cleaned) || cleaned[0] == 0) return false;
    if (!Utf8ToWide(cleaned, out, capacity)) return false;
    int length = PlatformWideLength(out);
    for (;;) {
        if (IsExistingFolder(out)) return true;
        int slash = length - 1;
        while (slash >= 0 && out[slash] != '\\') slash--;
        if (slash < 0) break;
        if (slash == 2 && out[1] == ':') {
            // The drive root: the walk ends here either way.
            out[3] = 0;
            if (PlatformGetFileAttributes(out) != PLATFORM_INVALID_ATTRIBUTES) return true;
            break;
        }
        // Cutting "\\server" or "\Games" here would leave "\" or nothing: the
        // root of the current drive, another volume than the one the path names.
        if (slash == 0 || (slash == 1 && out[0] == '\\')) break;
        out[slash] = 0;
        length = slash;
    }
    out[0] = 0;
    return false;
}

bool QueryFreeSpace(const char *path, uint64_t *freeBytes, uint64_t *totalBytes) {
    WideChar folder[WORK_UNITS];
    if (!NearestExistingFolder(path, folder, WORK_UNITS)) return false;
    uint64_t available = 0, size = 0;
    if (!PlatformGetDiskFreeSpace(folder, &available, &size)) return false;
    if (freeBytes != nullptr) *freeBytes = available;
    if (totalBytes != nullptr) *totalBytes = size;
    return true;
}

bool ProbeFolderWritableWithError(const char *path, uint32_t *error) {
    uint32_t ignored;
    if (error == nullptr) error = &ignored;
    *error = PLATFORM_ERROR_PATH_NOT_FOUND;
    WideChar probe[PROBE_UNITS];
    if (!NearestExistingFolder(path, probe, WORK_UNITS)) return false;
    int length = PlatformWideLength(probe);

    char name[64];
    int n = snprintf(name, sizeof name, "%s%s%lu.tmp", (length > 0 && probe[length - 1] == '\\') ? "" : "\\",
                     ProbePrefix, PlatformProcessId());
    if (n < 0 || n >= (int)sizeof name || length + n >= PROBE_UNITS) {
        *error = PLATFORM_ERROR_FILENAME_EXCED_RANGE;
        return false;
    }
    for (int i = 0; i <= n; i++) probe[length + i] = (WideChar)(unsigned char)name[i];

    // Created new, never opened: a file of that name left behind means false.
    PlatformFile file = PlatformCreateFile(probe, PLATFORM_CREATE_NEW_PROBE);
    if (file == nullptr) {
        *error = PlatformLastError();
        if (*error == PLATFORM_ERROR_SUCCESS) *error = PLATFORM_ERROR_ACCESS_DENIED;
        return false;
    }
    PlatformCloseFile(file); // the probe file is deleted when its handle closes
    *error = 0;
    return true;
}

bool ProbeFolderWritable(const char *path) { return ProbeFolderWritableWithError(path, nullptr); }

// ---------------------------------------------------------------------------
// [SECTION] Assessment
// ---------------------------------------------------------------------------

// What the files in the way depend on besides the folder: whether the
// payload is there to be read, and which entries the run writes.
static int InstallChoices(void) {
    return (Setup.payloadReady ? 1 : 0) | (Setup.installServer ? 2 : 0) | (Setup.registerUninstaller ? 4 : 0);
}

// A full drive path, not a drive root, without a control character: the
// only folders an install can go into.
static bool InstallableText(const char *folder) {
    return strlen(folder) >= 3 && IsDriveLetter(folder[0]) && folder[1] == ':' && folder[2] == '\\' &&
           !IsDriveRoot(folder) && !HasControlCharacter(folder);
}

FolderProblem FindFolderProblem(const char *folder, uint32_t probeError, uint32_t *error) {
    *error = 0;
    WideChar path[WORK_UNITS], nearest[WORK_UNITS];
    if (!Utf8ToWide(folder, path, WORK_UNITS) || !NearestExistingFolder(folder, nearest, WORK_UNITS))
        return FOLDER_PROBLEM_NONE; // no drive to look at: the text's own verdict says so
    // The first part of the path that exists, from the folder itself up:
    // anything there but a folder (or a link to one) stands in the way.
    int length = PlatformWideLength(path);
    bool toBeMadeHoldsColon = false;
    for (;;) {
        uint32_t attributes = PlatformGetFileAttributes(path);
        if (attributes != PLATFORM_INVALID_ATTRIBUTES) {
            if ((attributes & PLATFORM_ATTRIBUTE_DIRECTORY) == 0) return FOLDER_PROBLEM_FILE;
            break;
        }
        int slash = length - 1;
        while (slash > 2 && path[slash] != '\\') slash--;
        if (slash <= 2) break;
        for (int i = slash + 1; i < length; i++)
            if (path[i] == ':') toBeMadeHoldsColon = true;
        path[slash] = 0;
        length = slash;
    }
    if (PlatformIsVolumeReadOnly(nearest) || probeError == PLATFORM_ERROR_WRITE_PROTECT)
        return FOLDER_PROBLEM_READ_ONLY;
    // Windows refuses a ':' in a name (it would name a stream of a file).
    if (toBeMadeHoldsColon) {
        *error = PLATFORM_ERROR_INVALID_NAME;
        return FOLDER_PROBLEM_NOT_CREATED;
    }
    // Access denied asks to elevate; an old probe file only hides the answer.
    if (probeError == 0 || probeError == PLATFORM_ERROR_ACCESS_DENIED ||
        probeError == PLATFORM_ERROR_FILE_EXISTS || probeError == PLATFORM_ERROR_ALREADY_EXISTS)
        return FOLDER_PROBLEM_NONE;
    *error = probeError;
    return FOLDER_PROBLEM_NOT_CREATED;
}

void AssessInstallLocation(bool force) {
    char folder[FOLDER_BYTES];
    if (!CleanWhole(Setup.InstallFolderField.text, folder, sizeof folder)) folder[0] = 0;
    bool sameFolder = strcmp(folder, Setup.lastAssessedFolder) == 0;
    if (!force && sameFolder && Setup.assessedChoices == InstallChoices()) return;

    bool named = folder[0] != 0;
    if (force || !sameFolder) {
        memcpy(Setup.lastAssessedFolder, folder, sizeof Setup.lastAssessedFolder);
        Setup.freeBytes = 0;
        Setup.freeSpaceKnown = named && QueryFreeSpace(folder, &Setup.freeBytes, nullptr);
        WideChar nearest[WORK_UNITS];
        Setup.allocationUnit = INSTALL_SPACE_DEFAULT_UNIT;
        if (named && NearestExistingFolder(folder, nearest, WORK_UNITS))
            Setup.allocationUnit = InstallAllocationUnit(nearest);
        Setup.holdsOurInstall = InstallableText(folder) && FolderHoldsOurInstall(folder);
        uint32_t probeError = PLATFORM_ERROR_PATH_NOT_FOUND;
        Setup.folderWritable = named && ProbeFolderWritableWithError(folder, &probeError);
        Setup.folderProblem = FOLDER_PROBLEM_NONE;
        Setup.folderError = 0;
        if (Setup.freeSpaceKnown && InstallableText(folder))
            Setup.folderProblem = FindFolderProblem(folder, probeError, &Setup.folderError);
        char client[CLIENT_PATH_BYTES];
        Setup.existingInstall =
            named && JoinPath(client, sizeof client, folder, ClientExecutable) && RegularFileExists(client);
        if (!named || !ReadInstalledRelease(folder, Setup.installedRelease, sizeof Setup.installedRelease))
            Setup.installedRelease[0] = 0;
    }
    // The player's files where the first install would write, by the run's
    // own rule (engine/files_in_the_way.h); looked up again when the
    // payload becomes ready or a choice changes which files go in.
    Setup.assessedChoices = InstallChoices();
    memset(&Setup.filesInTheWay, 0, sizeof Setup.filesInTheWay);
    if (Setup.payloadReady && InstallableText(folder) && !EmbeddedPayload.isPatch)
        FindFilesInTheWay(&EmbeddedPayload, Manifest.entryCount, folder, Setup.installServer,
                          Setup.registerUninstaller, &Setup.filesInTheWay);
    // An update applies to its base release only: what the folder holds,
    // and a quick look (sizes) at the files of the base it needs.
    Setup.patchFolder = PATCH_FOLDER_BASE;
    Setup.patchRefusal[0] = 0;
    if (Setup.payloadReady && EmbeddedPayload.isPatch && InstallableText(folder)) {
        char installed[RELEASE_TEXT_SIZE];
        PatchFolderKind kind = CheckPatchFolder(folder, &EmbeddedPayload, installed, sizeof installed);
        Setup.patchFolder = kind;
        FormatPatchRefusal(kind, &EmbeddedPayload, folder, installed, Setup.patchRefusal,
                           sizeof Setup.patchRefusal);
        if (kind == PATCH_FOLDER_BASE) {
            RepairChoices earlier;
            ReadRepairChoices(folder, &earlier);
            FindChangedBaseFile(folder, &EmbeddedPayload, earlier.installServer, Setup.patchRefusal,
                                sizeof Setup.patchRefusal);
        }
    }
}

// The last count of the first install's room, and what it was counted for:
// counted again only when one of those changes, so the page may ask every
// frame.
static struct {
    bool counted;
    bool installServer, withUninstaller;
    uint32_t unit, entryCount;
    uint64_t clientBytes, serverBytes; // the manifest's, which tell one payload from another
    InstallSpaceNeed need;
} SpaceCount;

uint64_t RequiredInstallBytes(void) {
    if (!Setup.payloadReady) return 0;
    uint32_t unit = Setup.allocationUnit != 0 ? Setup.allocationUnit : INSTALL_SPACE_DEFAULT_UNIT;
    bool same = SpaceCount.counted && SpaceCount.installServer == Setup.installServer &&
                SpaceCount.withUninstaller == Setup.registerUninstaller && SpaceCount.unit == unit &&
                SpaceCount.entryCount == Manifest.entryCount &&
                SpaceCount.clientBytes == Manifest.clientBytes &&
                SpaceCount.serverBytes == Manifest.serverBytes;
    if (!same) {
        CountInstallSpace(&EmbeddedPayload, Manifest.entryCount, Setup.installServer,
                          Setup.registerUninstaller, unit, &SpaceCount.need);
        SpaceCount.counted = true;
        SpaceCount.installServer = Setup.installServer;
        SpaceCount.withUninstaller = Setup.registerUninstaller;
        SpaceCount.unit = unit;
        SpaceCount.entryCount = Manifest.entryCount;
        SpaceCount.clientBytes = Manifest.clientBytes;
        SpaceCount.serverBytes = Manifest.serverBytes;
    }
    return SpaceCount.need.diskBytes;
}

bool InstallLocationOk(void) {
    char folder[FOLDER_BYTES];
    if (!CleanWhole(Setup.InstallFolderField.text, folder, sizeof folder)) return false;
    // "X:\..." only: a relative path, a drive-relative "X:Games" and a network
    // path (\\server\share) are never installable.
    if (strlen(folder) < 3 || !IsDriveLetter(folder[0]) || folder[1] != ':' || folder[2] != '\\')
        return false;
    if (InstallFolderTextRefused()) return false;
    return InstallSpaceEnough();
}

bool InstallFolderTextRefused(void) {
    char folder[FOLDER_BYTES];
    if (!CleanWhole(Setup.InstallFolderField.text, folder, sizeof folder)) return false;
    return HasControlCharacter(folder) || IsDriveRoot(folder);
}

bool InstallSpaceEnough(void) {
    if (!Setup.freeSpaceKnown) return false;
    // An update needs only its growth and its peak, which the run counts
    // from what stands in the folder before it writes anything.
    return Setup.holdsOurInstall || InstallSpaceCovers(Setup.freeBytes, RequiredInstallBytes());
}

// ---------------------------------------------------------------------------
// [SECTION] Ready-made folders
// ---------------------------------------------------------------------------

bool QuickFolderPath(int index, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (index == 0) {
        char folder[FOLDER_BYTES];
        DefaultInstallFolder(folder, sizeof folder);
        int n = snprintf(out, (size_t)capacity, "%s", folder);
        if (n < 0 || n >= capacity) {
            out[0] = 0;
            return false;
        }
        return true;
    }
    PlatformKnownFolder known;
    const char *tail;
    if (index == 1) {
        known = PLATFORM_FOLDER_LOCAL_APPDATA;
        tail = "Programs\\Velm";
    } else if (index == 2) {
        known = PLATFORM_FOLDER_PROGRAM_FILES;
        tail = "Velm";
    } else {
        return false;
    }
    WideChar shell[FOLDER_BYTES];
    char folder[FOLDER_BYTES];
    if (!PlatformGetKnownFolder(known, shell, FOLDER_BYTES)) return false;
    // An empty answer would make "\Velm", a folder on whatever drive is current.
    if (!WideToUtf8(shell, folder, sizeof folder) || folder[0] == 0) return false;
    return JoinPath(out, capacity, folder, tail);
}

void ApplyQuickFolder(int index) {
    char folder[FOLDER_BYTES];
    if (!QuickFolderPath(index, folder, sizeof folder)) return;
    snprintf(Setup.InstallFolderField.text, sizeof Setup.InstallFolderField.text, "%s", folder);
    Setup.InstallFolderField.tooLong = false;
    AssessInstallLocation(true);
}

bool FindEarlierInstall(char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    WideChar subkey[128], name[32], location[REGISTRY_TEXT_UNITS];
    char text[WORK_BYTES], folder[FOLDER_BYTES], file[CLIENT_PATH_BYTES];
    if (!Utf8ToWide(UNINSTALL_KEY, subkey, 128) || !Utf8ToWide("InstallLocation", name, 32) ||
        !PlatformRegistryGetUserString(subkey, name, location, REGISTRY_TEXT_UNITS) ||
        !WideToUtf8(location, text, sizeof text) || !CleanWhole(text, folder, sizeof folder))
        return false;
    // Only a full drive path that could be an install folder, never one
    // read against the current folder.
    bool drivePath = IsDriveLetter(folder[0]) && folder[1] == ':' && folder[2] == '\\';
    if (!drivePath || IsDriveRoot(folder) || HasControlCharacter(folder)) return false;
    bool ours = (JoinPath(file, sizeof file, folder, INSTALL_INFO_FILE_NAME) && RegularFileExists(file)) ||
                (JoinPath(file, sizeof file, folder, VERSION_FILE_NAME) && RegularFileExists(file));
    if (!ours) return false;
    int n = snprintf(out, (size_t)capacity, "%s", folder);
    if (n < 0 || n >= capacity) {
        out[0] = 0;
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// [SECTION] Elevation
// ---------------------------------------------------------------------------

bool IsProcessElevated(void) { return PlatformIsProcessElevated(); }

bool RelaunchElevated(const char *arguments) {
    enum { MODULE_UNITS = FOLDER_PATH_SIZE, PARAMETER_UNITS = WORK_PATH_SIZE };
    WideChar executable[MODULE_UNITS];
    if (PlatformGetModulePath(executable, MODULE_UNITS) == 0) return false;
    WideChar parameters[PARAMETER_UNITS];
    parameters[0] = 0;
    if (arguments != nullptr && arguments[0] != 0 && !Utf8ToWide(arguments, parameters, PARAMETER_UNITS))
        return false; // a shorter command line would name another folder
    return PlatformShellExecute(u"runas", executable, parameters[0] != 0 ? parameters : nullptr, nullptr);
}

// Appends to a fixed buffer and remembers whether everything fitted.
typedef struct TextWriter {
    char *out;
    int capacity;
    int used;
    bool fits;
} TextWriter;

static void PutRepeated(TextWriter *writer, char c, size_t count) {
    for (size_t i = 0; i < count; i++) {
        if (writer->used + 1 >= writer->capacity) {
            writer->fits = false;
            return;
        }
        writer->out[writer->used++] = c;
    }
}

static void PutText(TextWriter *writer, const char *text) {
    for (; *text != 0; text++) PutRepeated(writer, *text, 1);
}

bool FormatRelaunchArguments(const char *folder, char *out, int capacity) {
    if (out == nullptr || capacity <= 0) return false;
    out[0] = 0;
    if (folder == nullptr) return false;
    TextWriter writer = {out, capacity, 0, true};
    PutText(&writer, "--dir \"");
    // Backslashes are literal unless a quote follows them: before the closing
    // quote and before an embedded quote they are doubled, and the embedded
    // quote itself is escaped with one more backslash.
    const char *p = folder;
    while (*p != 0) {
        size_t slashes = 0;
        while (p[slashes] == '\\') slashes++;
        if (p[slashes] == 0) {
            PutRepeated(&writer, '\\', slashes * 2);
            p += slashes;
        } else if (p[slashes] == '"') {
            PutRepeated(&writer, '\\', slashes * 2 + 1);
            PutRepeated(&writer, '"', 1);
            p += slashes + 1;
        } else if (slashes > 0) {
            PutRepeated(&writer, '\\', slashes);
            p += slashes;
        } else {
            PutRepeated(&writer, *p, 1);
            p++;
        }
    }
    PutRepeated(&writer, '"', 1);
    if (!writer.fits) {
        out[0] = 0;
        return false;
    }
    out[writer.used] = 0;
    return true;
}
