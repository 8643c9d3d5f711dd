// uninstall_registration.cpp - see uninstall_registration.h.
#include "engine/uninstall_registration.h"

#include "engine/wide_text.h"

#include <cstdio>

// Lists the program among the user's installed programs by filling one per-user registry key.
// RegisterUninstaller builds the two quoted commands, tries each text against the size limit, and
// only then creates the key and writes the values. Its helpers convert UTF-8 into stack buffers
// just before the platform call, and no state is kept between calls.
enum {
    UNINSTALL_COMMAND_SIZE = 560, // "\"%s\""
    QUIET_COMMAND_SIZE = 580,     // "\"%s\" --silent"
    KEY_NAME_UNITS = 128,
};

bool SetRegistryString(PlatformRegistryKey key, const char *name, const char *text) {
    WideChar wideName[REGISTRY_TEXT_UNITS], wideText[REGISTRY_TEXT_UNITS];
    if (key == nullptr || !Utf8ToWide(name, wideName, REGISTRY_TEXT_UNITS) ||
        !Utf8ToWide(text, wideText, REGISTRY_TEXT_UNITS))
        return false;
    return PlatformRegistrySetString(key, wideName, wideText);
}

// Does not check the key, unlike SetRegistryString: the caller must pass an open one.
static bool SetRegistryDword(PlatformRegistryKey key, const char *name, uint32_t value) {
    WideChar wideName[REGISTRY_TEXT_UNITS];
    if (!Utf8ToWide(name, wideName, REGISTRY_TEXT_UNITS)) return false;
    return PlatformRegistrySetDword(key, wideName, value);
}

// Makes the same conversion into the same size of buffer as SetRegistryString and drops the
// result, so a text that passes here is not refused there for its length.
static bool FitsRegistryText(const char *text) {
    WideChar wide[REGISTRY_TEXT_UNITS];
    return Utf8ToWide(text, wide, REGISTRY_TEXT_UNITS);
}

bool RegisterUninstaller(const char *installFolder, const char *displayName, const char *displayVersion,
                         const char *publisher, const char *uninstallerPath, const char *iconPath,
                         uint64_t sizeKiB) {
    // Every value is known to fit before the key is touched, so an earlier
    // registration is either replaced whole or left as it was.
    const char *uninstaller = uninstallerPath != nullptr ? uninstallerPath : "";
    char uninstallCommand[UNINSTALL_COMMAND_SIZE], quietCommand[QUIET_COMMAND_SIZE];
    int n = snprintf(uninstallCommand, sizeof uninstallCommand, "\"%s\"", uninstaller);
    // snprintf returns the full length even when it cuts, so n equal to the size already means a
    // lost character. A 557-byte path gives 559 and passes; 558 gives 560 and fails.
    if (n < 0 || n >= (int)sizeof uninstallCommand) return false;
    n = snprintf(quietCommand, sizeof quietCommand, "\"%s\" --silent", uninstaller);
    if (n < 0 || n >= (int)sizeof quietCommand) return false;
    const char *texts[] = {installFolder,    displayName,  displayVersion, publisher,
                           uninstallCommand, quietCommand, iconPath};
    for (const char *text : texts)
        if (!FitsRegistryText(text)) return false;

    WideChar subkey[KEY_NAME_UNITS];
    if (!Utf8ToWide(UNINSTALL_KEY, subkey, KEY_NAME_UNITS)) return false;
    PlatformRegistryKey key = PlatformRegistryCreateUserKey(subkey);
    if (key == nullptr) return false;
    // Each write's result is ignored: a value that fails is just missing.
    SetRegistryString(key, "DisplayName", displayName);
    SetRegistryString(key, "DisplayVersion", displayVersion);
    SetRegistryString(key, "Publisher", publisher);
    SetRegistryString(key, "InstallLocation", installFolder);
    SetRegistryString(key, "UninstallString", uninstallCommand);
    SetRegistryString(key, "QuietUninstallString", quietCommand);
    SetRegistryString(key, "DisplayIcon", iconPath);
    // Zero is tested on all 64 bits before narrowing: 4294967301 is stored as 5.
    SetRegistryDword(key, "EstimatedSize", sizeKiB == 0 ? UNINSTALL_DEFAULT_SIZE_KIB : (uint32_t)sizeKiB);
    // No Repair or Modify: both need the payload (see the header).
    SetRegistryDword(key, "NoModify", 1);
    SetRegistryDword(key, "NoRepair", 1);
    // No return stands between creating the key and this line, so the handle is closed even when
    // writes failed.
    PlatformRegistryClose(key);
    return true;
}
