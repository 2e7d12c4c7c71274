/*
 * Copies a stream that can be read only once into one that can seek, 64 KiB at a time. Pieces
 * gather in a string until the next one would pass the limit; then the string goes to a temporary
 * file, and that piece and the later ones follow it, so byte order holds. The caller owns the
 * stream it gets, placed at its first byte.
 */
#include "tools/host/readers/PipeSpool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace {

/// An empty file open for reading and writing that no folder names, or null with `error`.
std::unique_ptr<std::iostream> UnnamedFile(const std::string &path, std::string &error) {
#if defined(_WIN32)
    (void)path;
    (void)error;
    // Null with `error` untouched tells SpoolPipe that there is no file to spill to, and it words
    // the message itself.
    return nullptr;
#else
    const char *folder = std::getenv("TMPDIR");
    std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                       "/module-host-pipe-XXXXXX";
    // Replaces the X's in `name` with the letters it chose, so the reopening and removal below use
    // the real path.
    const int fd = mkstemp(&name[0]);
    if (fd < 0) {
        error = "cannot keep the samples of the pipe " + path + ": cannot create " + name + ": " +
                std::strerror(errno);
        return nullptr;
    }
    close(fd);
    auto file = std::make_unique<std::fstream>(name, std::ios::in | std::ios::out |
                                                         std::ios::binary | std::ios::trunc);
    std::remove(name.c_str()); // the open stream keeps it until it closes
    if (!*file) {
        error = "cannot keep the samples of the pipe " + path + ": cannot open " + name;
        return nullptr;
    }
    return file;
#endif
}

} // namespace

std::unique_ptr<std::iostream> SpoolPipe(std::istream &pipe, const std::string &path, size_t memory,
                                         uint64_t &size, std::string &error) {
    std::string bytes;
    std::unique_ptr<std::iostream> file;
    char piece[65536];
    size = 0;
    // The last short read fails yet still delivers bytes, hence gcount: 70000 bytes come as 65536,
    // then 4464, then 0, which ends the loop.
    while (pipe.read(piece, sizeof piece) || pipe.gcount() > 0) {
        const auto got = static_cast<size_t>(pipe.gcount());
        size += got;
        if (file == nullptr && bytes.size() + got <= memory) {
            bytes.append(piece, got);
            continue;
        }
        if (file == nullptr) {
            file = UnnamedFile(path, error);
            if (file == nullptr) {
                if (error.empty())
                    error = path + " is a pipe of more than " + std::to_string(memory >> 20) +
                            " MiB: write it to a file to read it";
                return nullptr;
            }
            // A failure here leaves the stream failed, so the write of `piece` below reports it.
            file->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            bytes = std::string();
        }
        if (!file->write(piece, static_cast<std::streamsize>(got))) {
            error = "cannot keep the samples of the pipe " + path + " in a temporary file (" +
                    std::to_string(size) + " bytes): " + std::strerror(errno);
            return nullptr;
        }
    }
    // A plain end of input sets only eofbit and failbit; badbit means the read itself broke.
    if (pipe.bad()) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (file == nullptr)
        return std::make_unique<std::stringstream>(std::move(bytes),
                                                   std::ios::in | std::ios::binary);
    file->flush();
    file->seekg(0);
    return file;
}
