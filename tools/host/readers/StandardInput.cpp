#include "tools/host/readers/StandardInput.h"

#include <cerrno>
#include <streambuf>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

/// Reads file descriptor 0 with the system's read, a piece at a time; no seeking.
class StandardInputBuffer : public std::streambuf {
  protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        long got;
        do {
#if defined(_WIN32)
            got = _read(0, m_piece, sizeof m_piece);
#else
            got = static_cast<long>(read(0, m_piece, sizeof m_piece));
#endif
        } while (got < 0 && errno == EINTR);
        if (got <= 0)
            return traits_type::eof();
        setg(m_piece, m_piece, m_piece + got);
        return traits_type::to_int_type(*gptr());
    }

  private:
    char m_piece[65536];
};

class StandardInputStream : public std::istream {
  public:
    StandardInputStream() : std::istream(nullptr) { rdbuf(&m_buffer); }

  private:
    StandardInputBuffer m_buffer;
};

} // namespace

std::unique_ptr<std::istream> OpenStandardInput() {
#if defined(_WIN32)
    _setmode(0, _O_BINARY); // no CR LF translation, no end at a Ctrl-Z byte
#endif
    return std::make_unique<StandardInputStream>();
}
