// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Opens, reads, writes and deletes files, and turns errno values into BASIC error numbers, with
// device I/O for those not listed. Reading through RawFile and test_file_exists goes by
// open_regular, which refuses all but regular files and leaves the cause in errno for open_error.
// write_file_whole fills a temporary file and renames it into place. AppendFile keeps a descriptor
// and the length after the last whole piece, to which a failed append cuts the file back.
int basic_error_number(int errno_value) {
    switch (errno_value) {
    case 0: return file_error::kNone;
    case ENOENT: return file_error::kNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return file_error::kPermission;
    case ENOSPC:
    case EDQUOT: return file_error::kDiskFull;
    case ENAMETOOLONG: return file_error::kBadName;
    case ENOTDIR:
    case ELOOP: return file_error::kPathNotFound;
    case EISDIR:
    case EBUSY:
    case ETXTBSY: return file_error::kPathAccess;
    default: return file_error::kDeviceIo;
    }
}

std::string posix_path(const std::string& path) {
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string file_reason(int os_errno) {
    if (os_errno == EISDIR) return "is a directory";
    if (os_errno == ENOTSUP) return "not a regular file";
    return std::strerror(os_errno);
}

namespace {

// Opens path for reading without waiting: a FIFO or a device named as a file
// would otherwise hold the program before its window answers. Only a regular
// file is kept; for anything else errno tells why (EISDIR for a directory,
// ENOTSUP for a FIFO, socket or device) and why gets the operator's words.
int open_regular(const std::string& path, std::string& why) {
    // O_CLOEXEC keeps the descriptor out of programs started later, and O_NOCTTY keeps a terminal
    // opened by name from becoming the controlling one.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return -1;
    }
    struct stat info;
    int problem = 0;
    if (fstat(fd, &info) != 0) problem = errno;
    else if (S_ISDIR(info.st_mode)) problem = EISDIR;
    else if (!S_ISREG(info.st_mode)) problem = ENOTSUP;
    if (problem == 0) {
        // Reads of a regular file never wait anyway; the flag is cleared for clarity.
        int flags = fcntl(fd, F_GETFL);
        if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        return fd;
    }
    ::close(fd);
    why = file_reason(problem);
    // Set last, because close and file_reason may change errno, and the callers hand it to
    // open_error.
    errno = problem;
    return -1;
}

// ENOTSUP here means a FIFO, socket or device, so it becomes 75; basic_error_number alone would
// give 57.
int open_error(int os_errno) { return os_errno == EISDIR || os_errno == ENOTSUP ? file_error::kPathAccess : basic_error_number(os_errno); }

}  // namespace

int test_file_exists(const std::string& path) {
    std::string why;
    int fd = open_regular(path, why);
    if (fd < 0) return open_error(errno);
    ::close(fd);
    return 0;
}

int RawFile::open_read(const std::string& path) {
    // The object can be reused: an earlier file is closed first, and a failed open leaves none
    // open.
    close();
    why_.clear();
    int fd = open_regular(path, why_);
    if (fd < 0) return open_error(errno);
    // On success the stream owns the descriptor and fclose closes both. On failure it is still
    // ours, so it is closed by hand, with errno saved around that.
    file_ = fdopen(fd, "rb");
    if (!file_) {
        int e = errno;
        ::close(fd);
        why_ = std::strerror(e);
        errno = e;
        return basic_error_number(e);
    }
    return 0;
}

int RawFile::skip(int64_t n) {
    if (!file_) return file_error::kBadName;
    // Seeking past the end is no error; a read from there returns 0 bytes.
    if (fseeko(file_, static_cast<off_t>(n), SEEK_CUR) != 0) return basic_error_number(errno);
    return 0;
}

int RawFile::length(int64_t& out) {
    out = 0;
    if (!file_) return file_error::kBadName;
    struct stat info;
    // Asks the descriptor instead of seeking to the end, so the read position stays where it is.
    if (fstat(fileno(file_), &info) != 0) return basic_error_number(errno);
    out = static_cast<int64_t>(info.st_size);
    return 0;
}

int64_t RawFile::read(uint8_t* buffer, int64_t n) {
    if (!file_ || n <= 0) return 0;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(n), file_));
}

int RawFile::same_file(const std::string& path) const {
    struct stat open_info, named;
    if (!file_ || fstat(fileno(file_), &open_info) != 0) return -1;
    // stat follows symbolic links, so a link to the open file counts as the same file. Only ENOENT
    // means that nothing is there now.
    if (stat(path.c_str(), &named) != 0) return errno == ENOENT ? 0 : -1;
    return open_info.st_dev == named.st_dev && open_info.st_ino == named.st_ino ? 1 : 0;
}

void RawFile::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

int delete_file(const std::string& path) {
    if (std::remove(path.c_str()) != 0) return basic_error_number(errno);
    return 0;
}

int write_file_whole(const std::string& path, const std::vector<uint8_t>& content, std::string& why) {
    // Next to the target, because rename works only within one file system.
    std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        int e = errno;
        why = std::strerror(e);
        return basic_error_number(e);
    }
    // An empty content skips fwrite, as data() may be null then; 0 equals the size, so an empty
    // file is a success.
    size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
    int e = (written == content.size()) ? 0 : errno;
    if (std::fflush(f) != 0 && e == 0) e = errno;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete content. EINVAL means the file does not support syncing and is accepted. Here and
    // below, the first error is the one kept.
    if (e == 0 && fsync(fileno(f)) != 0 && errno != EINVAL) e = errno;
    if (std::fclose(f) != 0 && e == 0) e = errno;
    // Reached without an error only, so a failure before this leaves an existing file under path
    // as it was.
    if (e == 0 && std::rename(temp.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
        std::remove(temp.c_str());
        why = std::strerror(e);
        return basic_error_number(e == 0 ? EIO : e);
    }
    return 0;
}

int write_file_whole(const std::string& path, const std::string& content, std::string& why) {
    return write_file_whole(path, std::vector<uint8_t>(content.begin(), content.end()), why);
}

bool read_text_file(const std::string& path, std::string& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    // Cleared only once the file is open; when it cannot be opened, out keeps its old text.
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}

bool AppendFile::open(const std::string& path, std::string& why) {
    close();
    // Not blocking on the open: a FIFO would wait for a reader.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return false;
    }
    // Back to blocking writes. F_SETFL replaces the status flags, so O_APPEND must be named again.
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    fd_ = fd;
    // The length found at the open is where a failed first append cuts back to.
    size_ = info.st_size;
    return true;
}

bool AppendFile::append(const std::string& piece, std::string& why) {
    if (fd_ < 0) {
        why = "not open";
        return false;
    }
    // write may take only part of the piece, so the loop goes on from done. With size_ 100 and a
    // 20-byte piece that stops after 12 bytes, the file is cut back to 100.
    size_t done = 0;
    while (done < piece.size()) {
        ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno and is reported as a full disk. The error is taken
            // before ftruncate, which may change errno.
            error_ = n < 0 ? errno : ENOSPC;
            why = n < 0 ? std::strerror(errno) : "nothing written";
            // Cut the partial piece off again; the file ends after the last whole one.
            if (done > 0) (void)!ftruncate(fd_, size_);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    size_ += static_cast<int64_t>(done);
    return true;
}

int AppendFile::same_file(const std::string& path) const {
    struct stat open_info, named;
    if (fd_ < 0 || fstat(fd_, &open_info) != 0) return -1;
    // ENOTDIR counts as gone too: a directory on the way has been replaced by something else.
    if (stat(path.c_str(), &named) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    return open_info.st_dev == named.st_dev && open_info.st_ino == named.st_ino ? 1 : 0;
}

int64_t AppendFile::free_bytes() const {
    struct statvfs info {};
    if (fd_ < 0 || fstatvfs(fd_, &info) != 0) return -1;
    // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4096000.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

void AppendFile::sync() {
    if (fd_ >= 0) fdatasync(fd_);
}

void AppendFile::close() {
    // A second call does nothing, so the destructor may follow an explicit close.
    if (fd_ < 0) return;
    fdatasync(fd_);
    ::close(fd_);
    fd_ = -1;
}
