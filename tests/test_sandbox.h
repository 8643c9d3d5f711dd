// test_sandbox.h - a throwaway world for each test program. On Linux, HOME,
// the XDG folders and the drives C: and D: point into a fresh temporary
// folder, removed at the end; under Wine the prefix is already throwaway.
// Tests then use Windows paths only ("C:\velm-tests\...").
#pragma once

#include "platform/platform.h"

#include <string>

// "C:\velm-tests-<pid>": a fresh, empty folder for this test program.
const char *SandboxFolder(void);

// UTF-8 <-> UTF-16 for test code.
std::u16string Wide(const std::string &text);
std::string Narrow(const std::u16string &text);

// Whole-file helpers on Windows paths.
bool WriteTestFile(const std::string &path, const std::string &content);
bool ReadTestFile(const std::string &path, std::string *content);
bool IsFolder(const std::string &path);
bool IsFile(const std::string &path);

// A symbolic link at link leading to target (both Windows paths; folder:
// the target is a folder). False where links cannot be made here: under
// Wine a link only counts when it really shows as a reparse point.
bool MakeTestLink(const std::string &link, const std::string &target, bool folder);
// A Unix symbolic link, as someone on the Linux side makes it: natively
// symlink(), under Wine ln -s (Wine runs a Unix program it is given). False
// on Windows.
bool MakeUnixTestLink(const std::string &link, const std::string &target);
// Whether path is a link itself (not followed).
bool IsLink(const std::string &path);
// A second name link for the file target (both Windows paths): link() on
// Linux, CreateHardLinkW on Windows. False where it cannot be made.
bool MakeTestHardLink(const std::string &link, const std::string &target);
// A named pipe at path (Linux only; false on Windows).
bool MakeTestPipe(const std::string &path);
// A device to write to that is safe to lose: as root (Linux) a node of
// /dev/null's device made at path, which is returned; otherwise
// "Z:\dev\null" itself, which only root could replace. "" on Windows.
std::string TestNullDevice(const std::string &path);
// What stands at path, not followed: "missing", "file", "folder", "link",
// "pipe", "device" (on Windows: "missing", "file", "folder" or "link").
std::string TestFileKind(const std::string &path);
