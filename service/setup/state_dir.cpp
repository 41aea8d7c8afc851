#include "service/setup/state_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace service {
namespace {

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

}  // namespace

bool PrepareStateDir(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::path path(dir);
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the state directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "the state directory " + dir + " is not a directory";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = "the state directory " + dir + " belongs to another user";
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        error = "the state directory " + dir + " is open to other users (mode " +
                Mode(info.st_mode) + "); make it private (chmod 700 " + dir + ") or choose another";
        return false;
    }
    return true;
}

bool CheckPrivateFile(int fd, const std::string& path, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = path + " belongs to another user";
        return false;
    }
    if ((info.st_mode & 077) != 0) {
        error = path + " can be read by other users (mode " + Mode(info.st_mode) +
                "); make it private (chmod 600 " + path + ")";
        return false;
    }
    return true;
}

bool CheckPrivateFileIfPresent(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = CheckPrivateFile(fd, path, error);
    ::close(fd);
    return ok;
}

bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         Existing existing) {
    static std::atomic<unsigned> serial{0};
    std::string temporary =
        path + ".new." + std::to_string(::getpid()) + "." + std::to_string(serial++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        done += ok ? size_t(n) : 0;
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (ok && existing == Existing::Replace) {
        ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    } else if (ok) {
        ok = ::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST;
    }
    ::unlink(temporary.c_str());  // after a rename there is nothing left to remove
    if (!ok) return false;
    std::string dir = std::filesystem::path(path).parent_path().string();
    int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return false;
    ok = ::fsync(dirFd) == 0;
    ::close(dirFd);
    return ok;
}

StateLock::StateLock(const std::string& dir, const char* name) {
    std::string path = dir + "/" + name;
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    int result;
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        fd = -1;
    }
}

StateLock::~StateLock() {
    if (fd >= 0) ::close(fd);
}

}  // namespace service
