/*
 * Collects output through a stdio handle and holds back write errors, so a caller can write many
 * pieces and test once. Open must succeed before Write or Commit, and Commit closes the handle, so
 * no Write may follow it. The destructor closes and deletes what an abandoned or failed run
 * leaves.
 */
#include "OutputFile.h"

#include <cerrno>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

/// Replaces `to` with `from`; rename() on Windows refuses an existing target.
bool ReplaceFile(const std::string &from, const std::string &to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

// Reads m_path, not the moved-from parameter, so m_path must stay declared before m_temporary:
// "a.svg" gives "a.svg.part".
OutputFile::OutputFile(std::string path) : m_path(std::move(path)), m_temporary(m_path + ".part") {}

OutputFile::~OutputFile() {
    if (m_file != nullptr)
        std::fclose(m_file);
    if (!m_committed)
        std::remove(m_temporary.c_str());
}

bool OutputFile::Open(std::string &error) {
    m_file = std::fopen(m_temporary.c_str(), "wb");
    if (m_file == nullptr) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void OutputFile::Write(const void *data, size_t size) {
    // Skipping writes after a failure keeps m_errno at the first cause.
    if (m_failed || size == 0)
        return;
    if (std::fwrite(data, 1, size, m_file) != size) {
        m_failed = true;
        m_errno = errno;
    }
}

bool OutputFile::Commit(std::string &error) {
    // Buffered bytes may meet a full disk only here.
    if (!m_failed && std::fflush(m_file) != 0) {
        m_failed = true;
        m_errno = errno;
    }
    const int closed = std::fclose(m_file);
    // Keeps the destructor from closing the handle twice.
    m_file = nullptr;
    if (!m_failed && closed != 0) {
        m_failed = true;
        m_errno = errno;
    }
    if (m_failed) {
        error = "cannot write " + m_path + ": " +
                (m_errno != 0 ? std::strerror(m_errno) : "the write failed") +
                "; no file was left there";
        return false;
    }
    if (!ReplaceFile(m_temporary, m_path)) {
        error = "cannot write " + m_path + ": " + std::strerror(errno);
        return false;
    }
    m_committed = true;
    return true;
}
