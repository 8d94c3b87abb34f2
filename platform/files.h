// SPDX-License-Identifier: GPL-3.0-or-later
// Files as the station sees them: open, length, read, write, delete, with the
// BASIC-style error numbers the station prints ("error 53" = file not found).
// Real files on every platform; tests work in a temporary directory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace file_error {
constexpr int kNone = 0;
constexpr int kDeviceIo = 57;
constexpr int kDiskFull = 61;
constexpr int kBadName = 64;
constexpr int kNotFound = 53;
constexpr int kPermission = 70;
constexpr int kPathAccess = 75;
constexpr int kPathNotFound = 76;
}  // namespace file_error

// The BASIC error number for an errno value.
int basic_error_number(int errno_value);

// DOS path spelling to POSIX: "\" becomes "/".
std::string posix_path(const std::string& path);

// The operator's words for a failure of the file layer: strerror, except for
// the names it refuses itself ("is a directory", "not a regular file").
std::string file_reason(int os_errno);

// Existence test: opens the file for reading and closes it again. Returns 0, or
// the error number (53 when missing, 75 for a directory, a FIFO or a device,
// with errno EISDIR or ENOTSUP). Never waits for a writer.
int test_file_exists(const std::string& path);

// A file opened for raw reading (the capture file, a replayed bitmap).
class RawFile {
public:
    RawFile() = default;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile() { close(); }

    // 0 or error number; only a regular file opens, without waiting for a writer.
    int open_read(const std::string& path);
    const std::string& why() const { return why_; }  // the reason of a failed open_read
    bool is_open() const { return file_ != nullptr; }
    int length(int64_t& out);                   // 0 or error number
    int64_t read(uint8_t* buffer, int64_t n);   // bytes read (short at end of file)
    int skip(int64_t n);                        // moves n bytes on without reading; 0 or error number
    // Whether path names the open file itself (same device and inode): 1 yes,
    // 0 no (another file, or none, is there now), -1 cannot tell.
    int same_file(const std::string& path) const;
    void close();

private:
    std::FILE* file_ = nullptr;
    std::string why_;
};

int delete_file(const std::string& path);  // 0 or error number

// Writes the whole content under path so that it appears complete or not at all
// (a temporary name in the same directory, then a rename). On failure nothing is
// left behind. Returns 0 or error number; why gets the operating system's reason.
int write_file_whole(const std::string& path, const std::vector<uint8_t>& content, std::string& why);
int write_file_whole(const std::string& path, const std::string& content, std::string& why);

// The text of a file, for line-by-line reading; false when it cannot be opened.
bool read_text_file(const std::string& path, std::string& out);

// A file only ever appended to, one piece at a time, each piece whole: a piece
// that cannot be written completely is cut off again, so the file always ends
// after a complete piece (a log of lines never holds half a line). Only regular
// files: a pipe or device cannot be cut back.
class AppendFile {
public:
    AppendFile() = default;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile() { close(); }

    // Opens (creating when missing, mode 0644 less the umask); false with the reason.
    bool open(const std::string& path, std::string& why);
    bool is_open() const { return fd_ >= 0; }
    int64_t size() const { return size_; }  // [bytes] at the open, plus what was appended
    // False with the reason when the piece could not be written whole; error()
    // then holds its errno (ENOSPC for a full disk).
    bool append(const std::string& piece, std::string& why);
    int error() const { return error_; }
    // Whether path still names the open file (same device and inode): 1 yes,
    // 0 no (removed, moved away, its directory gone), -1 cannot tell.
    int same_file(const std::string& path) const;
    // [bytes] free for this file on its file system (fstatvfs); -1 when unknown.
    int64_t free_bytes() const;
    void sync();  // what was appended, to the disk
    void close();

private:
    int fd_ = -1;
    int64_t size_ = 0;
    int error_ = 0;  // errno of the last failed append
};
