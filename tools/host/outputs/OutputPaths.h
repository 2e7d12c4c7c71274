// Where an output file goes: how its temporary file is named, the path a name leads to, how a
// message names a folder, and the file-system calls both platforms need for it. Shared by
// OutputFile.cpp and TemporaryFiles.cpp; not for other code.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace output_paths {

/// The folder part of `path` with its separator ("" for a bare name) and the name after it.
void SplitPath(const std::string &path, std::string &folder, std::string &name);
/// A fresh name beside `target` for a temporary file: ".NAME.XXXXXX.part", XXXXXX six random
/// letters and digits, the name cut so that the whole stays within the 255 bytes a file name
/// may have.
std::string TemporaryName(const std::string &target);
/// How a message names the folder of `target`: "the folder F" or "the current folder".
std::string FolderName(const std::string &target);
/// Replaces `to` with `from`, which lie in one folder; on failure sets `why`.
bool RenameOver(const std::string &from, const std::string &to, std::string &why);
/// True when `path` itself (not what a link leads to) is a regular file.
bool IsRegularFile(const std::string &path);
/// "-", and on POSIX the names of standard output itself: written to the open stream, as the
/// shell opened it (`>>` appends), not replaced through the link they are.
bool IsStandardOutput(const std::string &path);
/// The system's text for the last error (errno, or on Windows GetLastError).
std::string LastError();

#if defined(_WIN32)
/// The system's text for a Windows error code, without its closing line break and full stop.
std::string SystemError(DWORD code);
/// Opens what is at `path` without reading or writing it; INVALID_HANDLE_VALUE when nothing is.
HANDLE Probe(const std::string &path);
/// The file open at `handle` by its own name, through every symbolic link; `path` when that
/// cannot be told.
std::string FinalPath(HANDLE handle, const std::string &path);
#else
/// `path` through every symbolic link to what the last one leads to, which need not exist. A
/// loop of links is left as it stands; opening it reports it.
std::string ResolveLinks(std::string path);
#endif

} // namespace output_paths
