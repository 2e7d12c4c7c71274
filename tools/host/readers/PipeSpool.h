// Keeping what a pipe held, to read again: the WAV reader needs a pipe's length before the
// render starts, and the render reads its samples more than once (the tail's trial run first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

/// Reads `pipe` (named `path` in messages) to its end and answers a seekable stream of its
/// bytes, with `size` set: in memory while they fit in `memory` bytes, else in an unnamed
/// temporary file (in TMPDIR, or /tmp), removed from its folder as soon as it is open, so that
/// nothing is left behind and memory stays flat whatever the pipe's length. Windows keeps them
/// in memory: past `memory` bytes, it fails. On failure answers null with `error` set.
std::unique_ptr<std::iostream> SpoolPipe(std::istream &pipe, const std::string &path, size_t memory,
                                         uint64_t &size, std::string &error);
