/*
 * Checks that the state directory and the secret files in it belong to the running user and are
 * closed to everyone else, creating the directory when it is missing. PrepareStateDir works on the
 * directory by name and CheckPrivateFile on an already open descriptor. CheckPrivateFileIfPresent
 * opens a path without following a symlink and hands the descriptor to CheckPrivateFile. Each of
 * them refuses with a message that names the mode found, and none of them changes permissions.
 */
#include "service/setup/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace service {
namespace {

// Keeps only the permission bits, as four octal digits: a mode of 040755 prints as "0755".
std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

}  // namespace

bool PrepareStateDir(const std::string& dir, std::string& error) {
    std::error_code ec;
    std::filesystem::path path(dir);
    // Errors making the parent directories are ignored here; a failure shows up through mkdir
    // below.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // EEXIST is accepted because whatever already exists at the path is checked below.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create the state directory " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // stat follows a symlink, so a link to a private directory of this user passes.
    if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = "the state directory " + dir + " is not a directory";
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        error = "the state directory " + dir + " belongs to another user";
        return false;
    }
    // 077 covers every group and other bit, so even execute permission alone for others fails.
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
    // O_NOFOLLOW makes opening a symlink at path fail, so the link is refused rather than checked
    // through.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file passes; any other failure to open is reported with its errno text.
        if (errno == ENOENT) return true;
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = CheckPrivateFile(fd, path, error);
    ::close(fd);
    return ok;
}

}  // namespace service
