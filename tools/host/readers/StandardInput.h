// "-" for standard input, where the host reads an input file: a MIDI file or event script, or
// the WAV of a Stream input. Standard input feeds one input of a render at most.
#pragma once

#include <istream>
#include <memory>
#include <string>

/// The path that names standard input.
inline constexpr const char *kStandardInput = "-";

inline bool IsStandardInput(const std::string &path) {
    return path == kStandardInput;
}

/// How messages name the input at `path`: "standard input" for "-", else the path.
inline std::string InputName(const std::string &path) {
    return IsStandardInput(path) ? "standard input" : path;
}

/// Standard input as a stream of bytes (binary on Windows too), read as a pipe is: it does not
/// seek, whatever standard input is. Reading stops at its end.
std::unique_ptr<std::istream> OpenStandardInput();
