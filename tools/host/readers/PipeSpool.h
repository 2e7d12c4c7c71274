// Keeping what a pipe held, to read again: the WAV reader needs a pipe's length before the
// render starts, and the render reads its samples more than once (the tail's trial run first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

/// The bytes read so far from one pipe, as a seekable stream, read on only as far as asked:
/// a render of a set length stops reading an endless pipe once it holds what the render needs.
/// In memory while they fit in `memory` bytes, else in an unnamed temporary file (in TMPDIR, or
/// /tmp), removed from its folder as soon as it is open, so that nothing is left behind and
/// memory stays flat whatever the pipe's length. What is kept is bounded, so that an endless
/// pipe never fills the disk: on POSIX by 7/8 of the temporary folder's free space when the
/// file is made, on Windows (memory only) by `memory`.
class PipeSpool {
  public:
    /// Reads `pipe`, named `path` in messages; owns it and closes it once it ends or is left.
    PipeSpool(std::unique_ptr<std::istream> pipe, std::string path, size_t memory);

    /// Reads on until `end` bytes are kept or the pipe ends. Answers false with `error` set
    /// when the pipe cannot be read or kept (the bound, a full disk). Moves the stream's read
    /// position: seek after it.
    bool Reach(uint64_t end, std::string &error);
    /// Stops reading: the pipe is closed and its writer may see a broken pipe.
    void Leave();
    /// The bytes kept, readable from 0 to Size(); valid until the next Reach.
    std::istream &Stream();
    uint64_t Size() const { return m_size; }
    /// True once the pipe has ended: Size() is its whole length.
    bool Ended() const { return m_ended; }

  private:
    /// Moves the kept bytes to an unnamed temporary file; false with `error` set.
    bool MoveToFile(std::string &error);

    std::unique_ptr<std::istream> m_pipe; // null once ended or left
    std::string m_path;
    size_t m_memory;
    uint64_t m_most = 0; // bytes the file may keep, set when it is made
    std::string m_folder;
    std::unique_ptr<std::iostream> m_kept; // a stringstream, then the temporary file
    bool m_in_file = false;
    uint64_t m_size = 0;
    bool m_ended = false;
};
