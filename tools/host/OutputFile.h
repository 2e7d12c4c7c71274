// An output file that appears only when it is complete: written to a temporary file beside its
// path and renamed into place once closed without error. A failed write (disk full, a file-size
// limit) leaves any earlier file at the path as it was and no partial file behind.
#pragma once

#include <cstdio>
#include <string>

class OutputFile {
  public:
    explicit OutputFile(std::string path);
    /// Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    /// Creates the temporary file. On failure answers false and sets `error`.
    bool Open(std::string &error);
    /// Writes `size` bytes; a failure is remembered and reported by Commit.
    void Write(const void *data, size_t size);
    /// Flushes, closes and renames the file into place. On failure removes it, answers false
    /// and sets `error` to what went wrong, naming the path.
    bool Commit(std::string &error);

  private:
    std::string m_path;
    std::string m_temporary;
    std::FILE *m_file = nullptr;
    bool m_failed = false;
    int m_errno = 0;
    bool m_committed = false;
};
