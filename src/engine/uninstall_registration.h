// uninstall_registration.h - listing the game among the user's installed
// programs. The per-user key
//   HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velm
// is the same on every run, so a later install replaces every value of an
// earlier one. Values, in the order they are written:
//   DisplayName, DisplayVersion, Publisher, InstallLocation    REG_SZ as given
//   UninstallString         REG_SZ  "\"<uninstaller>\""
//   QuietUninstallString    REG_SZ  "\"<uninstaller>\" --silent"
//   DisplayIcon             REG_SZ  as given
//   EstimatedSize           REG_DWORD  the KiB given modulo 2^32; 4800 when 0
//   NoModify, NoRepair      REG_DWORD  1
// The entry offers no Repair or Modify: a repair rewrites files from the
// payload, which only the setup program carries, and nothing in the install
// folder holds it. A player repairs by running the setup program of the
// installed release again on the same folder (or with --silent --repair).
#pragma once

#include "platform/limits.h"
#include "platform/platform.h"

#include <cstdint>

#define UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velm"
#define UNINSTALL_DEFAULT_SIZE_KIB 4800u
#define REGISTRY_TEXT_UNITS WORK_PATH_SIZE // a REG_SZ value in UTF-16, with its terminator

// Writes the ten values (texts UTF-8; none is the empty text). True when the
// key was created or opened; a value that then fails to be written is left
// out silently. False, with nothing written, when the key cannot be created
// or when a text would not fit whole: any text above 511 UTF-16 units, or an
// uninstall command above 559 bytes (579 with " --silent").
bool RegisterUninstaller(const char *installFolder, const char *displayName, const char *displayVersion,
                         const char *publisher, const char *uninstallerPath, const char *iconPath,
                         uint64_t sizeKiB);

// Writes one REG_SZ value (name and text UTF-8; a none or empty text is the
// empty string, stored with its terminator). False when either does not
// fit 511 UTF-16 units (nothing is written) or the write fails.
bool SetRegistryString(PlatformRegistryKey key, const char *name, const char *text);
