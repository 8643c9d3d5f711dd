// win32_internal.h - what the Windows files of the platform layer share: the
// one preamble before <windows.h>, the text and sharing shorthands, and the
// handle helpers more than one file needs. Included only by
// src/platform/win32/.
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

static_assert(sizeof(wchar_t) == sizeof(WideChar), "WideChar and wchar_t must both be UTF-16 units");

// WideChar text as the wide text the Win32 calls take.
inline const wchar_t *AsWin(const WideChar *text) { return reinterpret_cast<const wchar_t *>(text); }
inline wchar_t *AsWin(WideChar *text) { return reinterpret_cast<wchar_t *>(text); }

// Opens that let others read, write and delete alike.
inline constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The longest single name a file system takes.
inline constexpr size_t MAX_NAME = 255;

// Whether name is a single part: not empty, no separator, not "." or "..",
// at most MAX_NAME units. False with the last error set (INVALID_NAME,
// FILENAME_EXCED_RANGE).
bool Win32CheckName(const WideChar *name);

// The volume serial number and file id of what a handle leads to; false
// when they cannot be read.
bool Win32HandleIdentity(HANDLE handle, uint64_t *volume, uint64_t *fileId);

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
