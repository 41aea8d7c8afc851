// The programs of examples/ run as a user runs them, against a test server (and tinyproxy) on
// 127.0.0.1: their exit status, what they print, and the file the download writes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_dir.h"
#include "tests/support/spawn.h"
#include "tests/support/test_proxy.h"
#include "tests/support/test_server.h"

using testsupport::Connection;
using testsupport::Request;
using testsupport::Response;
using testsupport::TestServer;

namespace {

// Longest run of one example, in 50 ms slices: far above the second each takes.
constexpr int runSlices = 1200;

// A file that cannot be opened reads as an empty string, so a run that printed nothing, or a
// download that wrote nothing, simply fails the comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Finished {
    int status = -1;  // the exit status; -1 when it did not end by itself
    std::string output;
};

// Runs examples/PROGRAM with `args`; what it prints goes to a file beside the test's.
Finished RunExample(const std::string& program, const std::vector<std::string>& args) {
    // Named by program only, so two runs of the same example share this file; each run reads it
    // back before the next one starts.
    const std::string outputPath = testing::TempDir() + program + ".out";
    // examples/ of the build tree, at whose top this program is.
    std::vector<std::string> command = {testsupport::ProgramDir() + "/examples/" + program};
    command.insert(command.end(), args.begin(), args.end());
    Finished run;
    const pid_t pid = testsupport::Spawn(command, false, outputPath);
    // When spawning fails, the result keeps status -1 and empty output, which fails the status
    // check of every case.
    if (pid < 0) return run;
    int status = 0;
    pid_t ended = 0;
    // Polls without blocking: 1200 slices of 50 ms allow one run about 60 seconds before it is
    // treated as hung.
    for (int slice = 0; slice < runSlices && ended == 0; ++slice) {
        ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A hung run is killed and then reaped, so no child is left behind; its status stays -1.
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    } else if (WIFEXITED(status)) {
        // Only a normal exit sets the status; a run ended by a signal also keeps -1.
        run.status = WEXITSTATUS(status);
    }
    run.output = ReadFile(outputPath);
    return run;
}

// A body with every byte value, zeros included, longer than one receive step.
std::string Download() {
    // Because 7 is odd, i * 7 % 256 takes all 256 values over any 256 consecutive i, so every byte
    // value, zero included, appears many times in the 300000 bytes.
    std::string body;
    for (int i = 0; i < 300000; ++i)
        body.push_back(static_cast<char>(i * 7 % 256));
    return body;
}

// The site the examples talk to.
void Site(const Request& request, Connection& c) {
    const std::string& target = request.target;
    if (target == "/hello") {
        c.Write(Response("200 OK", "hello", {"Content-Type: text/plain; charset=utf-8"}));
    } else if (target == "/login" && request.method == "POST") {
        // The body is the form encoding of the arguments "ann" and "p@ss word", with @ as %40 and
        // the blank as %20, and it must match exactly; any other password or content type is
        // refused.
        const bool known = request.body == "user=ann&password=p%40ss%20word" &&
                           request.Header("Content-Type") == "application/x-www-form-urlencoded";
        c.Write(known ? Response("200 OK", "welcome", {"Set-Cookie: sid=42; Path=/; HttpOnly"})
                      : Response("403 Forbidden", "who?"));
    } else if (target == "/account") {
        // The account page answers only when the client sends back the cookie that a successful
        // login set.
        const bool loggedIn = request.Header("Cookie").find("sid=42") != std::string::npos;
        c.Write(loggedIn ? Response("200 OK", "account of ann")
                         : Response("403 Forbidden", "log in"));
    } else if (target == "/file") {
        c.Write(Response("200 OK", Download(), {"Content-Type: application/octet-stream"}));
    } else if (target == "/cut") {
        // Announces 1000 bytes, sends 10 and closes, which is what the example reports as "body
        // cut short: 10 of 1000 bytes".
        c.Write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n0123456789");
        c.Close();
    } else {
        c.Write(Response("404 Not Found", "no such page"));
    }
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Examples, EachDoesWhatItSaysAndFailsAsItSays) {
    TestServer site;
    site.Handle(Site);
    const std::string base = site.Url("");
    // A port that FreePort hands out has nothing listening on it, so the connection is refused and
    // the example reports error 12029.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::FreePort());
    const std::string file = testing::TempDir() + "example-download.bin";
    // Removes a file left by an earlier run, so the check at the end sees only what this run
    // wrote.
    std::remove(file.c_str());
    struct {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* printed;
    } cases[] = {
        {"example-get", {base + "/hello"}, 0, "status 200 OK\ncontent type text/plain"},
        {"example-get", {base + "/missing"}, 1, "status 404 Not Found"},
        {"example-get", {refused + "/"}, 2, "no answer: error 12029"},
        {"example-form-post", {base, "ann", "p@ss word"}, 0, "account: status 200\naccount of ann"},
        {"example-form-post", {base, "ann", "wrong"}, 1, "login: status 403"},
        {"example-download", {base + "/cut", file}, 1, "body cut short: 10 of 1000 bytes"},
        {"example-download", {base + "/file", file}, 0, "300000 bytes written"},
    };
    // Order matters: the cut download runs before the full one, so after the loop the file must
    // hold the whole body from the last run.
    for (const auto& row : cases) {
        const Finished run = RunExample(row.program, row.args);
        EXPECT_EQ(run.status, row.status) << row.program << " " << row.args[0] << "\n"
                                          << run.output;
        EXPECT_TRUE(Contains(run.output, row.printed))
            << row.program << " " << row.args[0] << " printed:\n"
            << run.output;
    }
    // The file must equal the served body byte for byte, zeros included, which a text-mode write
    // or a short write would break.
    EXPECT_EQ(ReadFile(file), Download()) << "the downloaded file";
}

TEST(Examples, ProxyWithAndWithoutTheRightCredentials) {
    // The proxy only lets requests through with the user "ann" and the password "secret".
    testsupport::TinyProxy proxy("ann", "secret");
    if (!proxy.Running()) GTEST_SKIP() << "tinyproxy is not installed";
    TestServer site;
    site.Handle(Site);
    const std::string refusedProxy = "127.0.0.1:" + std::to_string(testsupport::FreePort());
    struct {
        std::vector<std::string> args;
        int status;
        const char* printed;
    } cases[] = {
        {{proxy.Address(), site.Url("/hello"), "ann", "secret"}, 0, "status 200\nhello"},
        {{proxy.Address(), site.Url("/hello"), "ann", "wrong"},
         1,
         "status 401"},  // tinyproxy's word
        {{proxy.Address(), site.Url("/hello")}, 1, "status 407"},
        {{refusedProxy, site.Url("/hello")}, 2, "no answer: error 12029"},
    };
    // Of these four runs only the first has the right credentials, so it is the only one that can
    // reach the site; the wrong password, the missing credentials and the refused proxy all stop
    // before it.
    for (const auto& row : cases) {
        const Finished run = RunExample("example-proxy", row.args);
        EXPECT_EQ(run.status, row.status) << row.args[0] << " " << row.args.size() << "\n"
                                          << run.output;
        EXPECT_TRUE(Contains(run.output, row.printed)) << run.output;
    }
    // Only the request with the right credentials reached the site, through the proxy.
    EXPECT_EQ(site.Requests().size(), 1u);
}

}  // namespace
