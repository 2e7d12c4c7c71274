// What a path names, asked without opening it.
#pragma once

#include <string>
#include <sys/stat.h>

/// True when `path` names a directory (through its links). Opening one succeeds on Linux and
/// only the first read fails, in words that do not say why, so readers ask first.
inline bool IsDirectory(const std::string &path) {
    struct stat node;
    return stat(path.c_str(), &node) == 0 && (node.st_mode & S_IFMT) == S_IFDIR;
}
