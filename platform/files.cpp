#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {
// fopen opens a directory for reading without complaint; the station cannot read one.
bool is_directory(std::FILE* f) {
    struct stat info;
    return fstat(fileno(f), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

int test_file_exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return basic_error_number(errno);
    bool directory = is_directory(f);
    std::fclose(f);
    return directory ? file_error::kPathAccess : 0;
}

int RawFile::open_read(const std::string& path) {
    close();
    file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return basic_error_number(errno);
    if (is_directory(file_)) {
        close();
        return file_error::kPathAccess;
    }
    return 0;
}

int RawFile::length(int64_t& out) {
    out = 0;
    if (!file_) return file_error::kBadName;
    long here = std::ftell(file_);
    if (std::fseek(file_, 0, SEEK_END) != 0) return basic_error_number(errno);
    long end = std::ftell(file_);
    if (end < 0) return basic_error_number(errno);
    std::fseek(file_, here, SEEK_SET);
    out = end;
    return 0;
}

int64_t RawFile::read(uint8_t* buffer, int64_t n) {
    if (!file_ || n <= 0) return 0;
    return static_cast<int64_t>(std::fread(buffer, 1, static_cast<size_t>(n), file_));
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
    std::string temp = path + ".part";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        int e = errno;
        why = std::strerror(e);
        return basic_error_number(e);
    }
    size_t written = content.empty() ? 0 : std::fwrite(content.data(), 1, content.size(), f);
    int e = (written == content.size()) ? 0 : errno;
    if (std::fflush(f) != 0 && e == 0) e = errno;
    if (e == 0 && fsync(fileno(f)) != 0 && errno != EINVAL) e = errno;
    if (std::fclose(f) != 0 && e == 0) e = errno;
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
    out.clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}
