// windows_names.h - the names of a payload as Windows will see them once they
// are installed. Windows compares file names without case: it uppercases
// each UTF-16 unit with its upcase table, a one-to-one (simple) mapping over
// all of Unicode's basic plane, so "Ärger.txt" and "ärger.txt", or "Σ.txt"
// and "σ.txt", are one file there. Called by the payload writer before a
// single byte of the archive is written.
#pragma once

#include "pack_payload.h"

#include <string>
#include <vector>

// name (UTF-8) with each character of the basic plane uppercased by the
// simple case mapping, as Windows compares names; characters above it are
// kept, since Windows folds UTF-16 units and a surrogate folds to itself.
// False with *error set when the mapping cannot be loaded or name is not
// UTF-8.
bool WindowsFoldedName(const std::string &name, std::string *folded, std::string *error);

// Refuses, naming both paths, two files whose names Windows sees as one, and
// a file whose name Windows sees as a folder of another entry ("data" beside
// "Data/x"). Folders that differ only in case are one folder on Windows and
// are fine. Also refuses a top-level name, file or folder, that the setup
// program writes into the install folder itself: velm_version.txt,
// VelmInstallInfo.txt, VelmInstallInfo.txt.new and its probe files
// (".__velm_probe_*"), in any case.
bool CheckWindowsNames(const std::vector<PackFile> &files, std::string *error);
