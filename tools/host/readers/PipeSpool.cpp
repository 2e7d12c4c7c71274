/*
 * Copies a pipe into a seekable stream piece by piece, so that its bytes can be read again. Reach
 * does the reading and appends to m_kept, which begins as a string buffer; when the next piece
 * would pass the memory limit, it has MoveToFile swap that buffer for a temporary file, or fail on
 * Windows. m_size grows only after a piece is written.
 */
#include "tools/host/readers/PipeSpool.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace {

// Picks the unit by size: 1536 MiB gives "1.5 GiB", 512 KiB gives "0.5 MiB".
std::string Bytes(uint64_t n) {
    char text[32];
    if (n >= (uint64_t{1} << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(n) / (1 << 30));
    else
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(n) / (1 << 20));
    return text;
}

} // namespace

PipeSpool::PipeSpool(std::unique_ptr<std::istream> pipe, std::string path, size_t memory)
    : m_pipe(std::move(pipe)), m_path(std::move(path)), m_memory(memory),
      m_kept(std::make_unique<std::stringstream>(std::ios::in | std::ios::out | std::ios::binary)) {
}

std::istream &PipeSpool::Stream() {
    return *m_kept;
}

// The kept bytes stay readable and m_ended stays as it was, so Size() need not be the pipe's whole
// length.
void PipeSpool::Leave() {
    m_pipe.reset();
}

bool PipeSpool::MoveToFile(std::string &error) {
#if defined(_WIN32)
    error = m_path + " is a pipe of more than " + Bytes(m_memory) +
            ", the most module-host keeps of a pipe on Windows (a render with --length reads "
            "only what it needs; else write the pipe to a file to read it)";
    return false;
#else
    const char *folder = std::getenv("TMPDIR");
    m_folder = folder != nullptr && *folder != '\0' ? folder : "/tmp";
    std::string name = m_folder + "/module-host-pipe-XXXXXX";
    // mkstemp writes the chosen name over the X's in place, so `name` is the real path from here
    // on.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        error = "cannot keep the samples of the pipe " + m_path + ": cannot create " + name + ": " +
                std::strerror(errno);
        return false;
    }
    // What the file may take: most of the folder's free space, never all of it.
    struct statvfs space;
    // Divides before multiplying so the product cannot overflow: 8 GiB free allows 7 GiB. If the
    // query fails, no bound applies.
    m_most =
        fstatvfs(fd, &space) == 0 ? uint64_t{space.f_bavail} * space.f_frsize / 8 * 7 : UINT64_MAX;
    close(fd);
    auto file = std::make_unique<std::fstream>(name, std::ios::in | std::ios::out |
                                                         std::ios::binary | std::ios::trunc);
    std::remove(name.c_str()); // the open stream keeps it until it closes
    if (!*file) {
        error = "cannot keep the samples of the pipe " + m_path + ": cannot open " + name;
        return false;
    }
    // The cast holds because Reach calls this only while m_in_file is false.
    const std::string bytes = static_cast<std::stringstream &>(*m_kept).str();
    file->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    m_kept = std::move(file);
    m_in_file = true;
    return true;
#endif
}

// True does not promise `end` bytes: after the pipe has ended or been left, Size() may be smaller.
bool PipeSpool::Reach(uint64_t end, std::string &error) {
    if (m_pipe == nullptr || m_size >= end)
        return true;
    // A reader that hit the end leaves failure flags set, and the seek and writes below would then
    // fail.
    m_kept->clear();
    m_kept->seekp(0, std::ios::end);
    char piece[65536];
    while (m_size < end) {
        // No more than asked for: what is left in the pipe may be endless.
        const auto want =
            static_cast<std::streamsize>(std::min<uint64_t>(sizeof piece, end - m_size));
        m_pipe->read(piece, want);
        const auto got = static_cast<size_t>(m_pipe->gcount());
        // A short read still counts; the end shows only when a read yields nothing. A pipe of
        // exactly `end` bytes is therefore not yet marked as ended.
        if (got == 0) {
            if (m_pipe->bad()) {
                error = "cannot read " + m_path + ": " + std::strerror(errno);
                return false;
            }
            m_ended = true;
            m_pipe.reset();
            break;
        }
        if (!m_in_file && m_size + got > m_memory && !MoveToFile(error))
            return false;
        // Also tests the piece that caused the move, as MoveToFile has just set m_most.
        if (m_in_file && m_size + got > m_most) {
            error = m_path + " is a pipe of more than " + Bytes(m_most) +
                    ", the most module-host keeps of a pipe (7/8 of the free space in " + m_folder +
                    "): a render with --length reads only what it needs; else write the pipe "
                    "to a file, or set TMPDIR to a folder with more room";
            return false;
        }
        if (!m_kept->write(piece, static_cast<std::streamsize>(got))) {
            error = "cannot keep the samples of the pipe " + m_path + " in a temporary file in " +
                    m_folder + " (" + std::to_string(m_size + got) +
                    " bytes): " + std::strerror(errno);
            return false;
        }
        m_size += got;
    }
    m_kept->flush();
    return true;
}
