// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/fix/line_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// The symbolic link answer can only come from a mode taken with lstat, as stat follows the link.
// Devices fall to the last answer.
std::string file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISLNK(mode)) return "is a symbolic link";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

// Loops because a write may take only part of the data. On false, errno holds the reason and some
// of the bytes may already be in the file, so the caller has to measure what arrived.
bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, and the caller prints errno as the reason.
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// The length of the file up to and with its last line end (0 when it has none).
off_t last_line_end(int fd, off_t size) {
    std::vector<char> buf(4096);
    // Searches backwards in blocks, so a long file costs only its tail: for 10000 bytes it reads
    // 5904 to 10000, then 1808 to 5904, then 0 to 1808.
    for (off_t end = size; end > 0;) {
        const off_t from = end > static_cast<off_t>(buf.size()) ? end - static_cast<off_t>(buf.size()) : 0;
        const ssize_t n = ::pread(fd, buf.data(), static_cast<size_t>(end - from), from);
        // Returning size tells the caller that nothing is torn. A descriptor opened for writing
        // only ends here too, since pread fails on it.
        if (n <= 0) return size;  // unreadable: leave it as it is
        for (ssize_t i = n - 1; i >= 0; --i)
            if (buf[static_cast<size_t>(i)] == '\n') return from + i + 1;
        end = from;
    }
    return 0;
}

}  // namespace

std::string open_line_output(LineOutput& o, const std::string& path, bool append, const std::string& header,
                             std::string& note) {
    // The old descriptor is forgotten, not closed, so an output still open must be closed before
    // it comes here.
    o = LineOutput{};
    o.path = path;
    note.clear();
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return path + ": " + file_kind(st.st_mode);
    if (exists && S_ISFIFO(st.st_mode)) {
        // Opening a FIFO for writing waits for a reader; without one it is refused.
        o.fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (o.fd < 0)
            return path + ": " + (errno == ENXIO ? std::string("a FIFO with no reader") : std::strerror(errno));
        ::fcntl(o.fd, F_SETFL, ::fcntl(o.fd, F_GETFL) & ~O_NONBLOCK);
    } else {
        // Read access too, to find a torn last line; a file we may only write is written as it is.
        const int flags = O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
        // With O_APPEND each write lands at the current end, so after a cut back the next line
        // follows the last whole one without a seek.
        o.fd = ::open(path.c_str(), O_RDWR | flags, 0644);
        if (o.fd < 0 && errno == EACCES) o.fd = ::open(path.c_str(), O_WRONLY | flags, 0644);
        if (o.fd < 0) return path + ": " + std::strerror(errno);
    }
    struct stat now {};
    if (::fstat(o.fd, &now) != 0) {
        // The reason is built before the close, which could change errno.
        const std::string why = path + ": " + std::strerror(errno);
        close_line_output(o);
        return why;
    }
    o.regular = S_ISREG(now.st_mode);
    o.whole = o.regular ? now.st_size : 0;
    if (o.regular && o.whole > 0) {
        // An earlier run ended by a full disk or a crash may have left half a line.
        const off_t end = last_line_end(o.fd, o.whole);
        // With the last line end at byte 89 of 100, end is 90 and 10 bytes go. A file without any
        // line end is cut to 0 and so gets the header again below.
        if (end < o.whole) {
            if (::ftruncate(o.fd, end) != 0) {
                const std::string why = path + ": cannot cut back its torn last line: " + std::strerror(errno);
                close_line_output(o);
                return why;
            }
            note = path + ": its last line was torn (" + std::to_string(o.whole - end) + " bytes without a line end), cut back";
            o.whole = end;
        }
    }
    // Anything but a plain file has whole at 0 here, so a FIFO or a device gets the header at each
    // open, with append too.
    if (o.whole == 0 && !write_output_line(o, header)) {
        const std::string why = o.told;
        close_line_output(o);
        return why;
    }
    return "";
}

bool write_output_line(LineOutput& o, const std::string& line) {
    if (o.fd < 0 || o.lost) return false;
    const std::string data = line + "\n";
    if (write_all(o.fd, data.data(), data.size())) {
        o.whole += static_cast<off_t>(data.size());
        return true;
    }
    // Saved first, because the fstat and ftruncate below may overwrite errno.
    const int err = errno;
    o.lost = true;
    o.told = o.path + ": " + std::strerror(err);
    if (o.regular) {
        struct stat st {};
        // With whole at 500 and 70 bytes of a 120-byte line taken, the size is 570, torn is 70 and
        // the file goes back to 500. This counts on no other writer, as whole knows only the bytes
        // written through o.
        const off_t torn = ::fstat(o.fd, &st) == 0 ? st.st_size - o.whole : 0;
        if (torn > 0 && ::ftruncate(o.fd, o.whole) == 0)
            o.told += "; the torn line (" + std::to_string(torn) + " bytes) was cut back";
    }
    o.told += "; that file is not written any more";
    return false;
}

// May be called again, as fd is then -1. The other fields stay, so told can still be read
// afterwards.
void close_line_output(LineOutput& o) {
    if (o.fd >= 0) ::close(o.fd);
    o.fd = -1;
}

std::string map_path_problem(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return "";  // absent (or unreachable: the write will say why)
    if (S_ISREG(st.st_mode)) return "";
    return file_kind(st.st_mode) + ": the map is replaced whole, give a regular file";
}
