// win32_internal.h - what the Windows files of the platform layer share: the
// one preamble before <windows.h>, and the handle helpers more than one
// file needs. Included only by src/platform/win32/.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif

#include "platform/platform.h"

#include <windows.h>

#include <cstddef>

// The full NT name of what a handle leads to ("\??\C:\Games\Velm" under
// Wine, "\Device\HarddiskVolume3\Games\Velm" on Windows), as NtQueryObject
// gives it, in a new block (free it); nullptr when unknown. Unlike
// GetFinalPathNameByHandleW under Wine it has no MAX_PATH limit, and under
// Wine it is the resolved path: links made on the Unix side show there.
wchar_t *Win32FinalPath(HANDLE handle);

// Two runs of UTF-16 units alike, case ignored as the file system ignores it.
bool Win32SameText(const wchar_t *a, size_t aLength, const wchar_t *b, size_t bLength);

// Whether child, opened as name relative to folder, really is that entry of
// that folder and not what a link there leads to: its final path is the
// folder's final path and name (see held_folders_win32.cpp).
bool Win32ReallyInside(HANDLE folder, HANDLE child, const wchar_t *name);
