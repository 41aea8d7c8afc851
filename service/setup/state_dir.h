// The state directory and the private files in it (keys, the clients file): made private
// when new, never changed when they exist, refused when other users can read them.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

namespace service {

// Creates dir with mode 0700 when it does not exist (its parents as the umask says). An
// existing one must be a directory of this user that no other user can reach; it is never
// chmod'ed. False with a message for the user in error.
bool PrepareStateDir(const std::string& dir, std::string& error);

// True when the file open as fd (named path in messages) is a regular file of this user
// with no permission for group or others.
bool CheckPrivateFile(int fd, const std::string& path, std::string& error);

// The same for a file by name; true when it does not exist.
bool CheckPrivateFileIfPresent(const std::string& path, std::string& error);

// Writes bytes to path, all or nothing, even across a crash: a temporary file of its own
// (O_EXCL), fsync, then rename over path (replace) or link to it (a file already there is
// kept: the first of several writers wins), then fsync of the directory.
enum class Existing { Replace, Keep };
bool WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode,
                         Existing existing);

// An exclusive lock on a file in dir, held while it lives, so that services starting at once
// on one state directory make its files one at a time. Locked() false when it could not be
// taken.
class StateLock {
  public:
    StateLock(const std::string& dir, const char* name);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    bool Locked() const { return fd >= 0; }

  private:
    int fd = -1;
};

}  // namespace service
