/*
 * Launches the service binary for tests. The child's standard output is piped back, and the child
 * gets SIGTERM when the test process dies. Start reads the child's first two lines to get the port
 * and the certificate authority's path. Stop signals the child and reaps it, falling back to
 * SIGKILL after 30 s. The destructor calls Stop, so a service still running is stopped at the end
 * of the scope. TempDir and ReadFile are small helpers beside it.
 */
#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace servicetest {
namespace {

// Generous: the first start makes keys, and the machine may be busy.
constexpr int startTimeoutMs = 60000;
constexpr int stopTimeoutMs = 30000;

// Reads one line from fd, waiting at most until deadline.
bool ReadLine(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
    line.clear();
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A poll time-out or interruption goes round the loop again, so only the deadline ends the
        // wait.
        if (poll(&p, 1, int(left.count())) <= 0) continue;
        char c;
        // Reads one byte at a time, so nothing past the newline is taken from the pipe; end of
        // file gives false.
        if (read(fd, &c, 1) != 1) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "recognition-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path = pattern;
}

// The error_code overload keeps a failed removal from throwing in a destructor.
TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

ServiceProcess::~ServiceProcess() {
    Stop();
}

bool ServiceProcess::Start(const std::string& binary, const std::vector<std::string>& args,
                           const std::string& logFile) {
    int out[2];
    if (pipe(out) != 0) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // A test that dies leaves no service behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(out[1], 1);
        if (!logFile.empty()) {
            int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) dup2(log, 2);
        }
        close(out[0]);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        // Only reached when execv fails; the parent then reads end of file, and Start fails.
        _exit(127);
    }
    // The parent's write end must be closed here, or a child that dies early never gives end of
    // file and ReadLine waits out the whole minute.
    close(out[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeoutMs);
    std::string second;
    bool ok = ReadLine(out[0], firstLine, deadline) && ReadLine(out[0], second, deadline);
    close(out[0]);
    const std::string prefix = "certificate authority: ";
    size_t colon = firstLine.rfind(':');
    if (!ok || colon == std::string::npos || second.rfind(prefix, 0) != 0) {
        Stop(SIGKILL);
        return false;
    }
    port = std::atoi(firstLine.c_str() + colon + 1);
    authority = second.substr(prefix.size());
    return port > 0;
}

int ServiceProcess::Stop(int signal) {
    if (pid <= 0) return -1;
    kill(pid, signal);
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(stopTimeoutMs);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    // With pid set to -1, a later Stop returns -1 without signalling, such as the destructor's
    // call after an explicit Stop.
    pid = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child ended by SIGTERM gives 128 + 15 = 143.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

const char* ServiceBinary() {
    return RECOGNITION_SERVICE_BINARY;
}

std::string SourcePath(const std::string& relative) {
    return std::string(RECOGNIZER_SOURCE_DIR) + "/" + relative;
}

}  // namespace servicetest
