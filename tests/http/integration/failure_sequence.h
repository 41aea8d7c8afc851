// One HttpSession meets one failure after another, on the plain and the TLS path, and after each
// a plain and a TLS request must succeed: a failure never leaves the session broken. Shared by
// the integration test (servers in the test's process) and the Wine comparison (the same
// sequence through Wine's WinHTTP and through the Linux layer, against the same servers).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/session.h"

namespace failuresequence {

// Where the sequence's servers listen. URLs end in "/"; TLS ones name the host "localhost".
struct Endpoints {
    std::string plain;         // answers 200 "ok"
    std::string tls;           // trusted certificate, answers 200 "ok"
    int refusedPort = 0;       // nothing listens there, on 127.0.0.1
    std::string stalled;       // sends the head and part of the body, then nothing
    std::string tlsStalled;    // the same over TLS
    std::string resetting;     // a head, half the body, then a TCP reset
    std::string tlsResetting;  // the same over TLS
    std::string untrusted;     // a certificate from an authority nobody trusts
    std::string wrongName;     // a trusted authority's certificate for another name
};

// The receive time-out of the stalled rows: short, since the servers never finish the body.
constexpr int stalledReceiveTimeout = 1000;
constexpr char unresolvedHost[] = "no-such-host.invalid";  // RFC 6761: never resolves

// What one request came to, in the same words on every platform.
inline std::string Outcome(HttpSession& session, bool sent) {
    if (!sent) return "failed " + std::to_string(GetLastError());
    const int length = BytesLength(session.GetResponseBody());
    const Text declared = session.GetResponseHeader("Content-Length");
    const bool whole = declared.empty() || TextToInt(declared) == length;
    return "status " + std::to_string(session.GetStatus()) +
           (whole ? ", whole body" : ", body cut short");
}

inline std::string Get(HttpSession& session, const std::string& url) {
    const bool sent = session.Open("GET", url.c_str()) && session.Send();
    return Outcome(session, sent);
}

// A reset mid-answer either cuts the body short or, when it overtakes the head still unread in
// the client, fails the request with a connection error; both are the same outcome here.
inline std::string Cut(const std::string& outcome) {
    return outcome == "status 200, whole body" ? "whole answer" : "answer cut short";
}

inline std::string WithTimeout(HttpSession& session, const std::string& url) {
    session.SetTimeouts(HttpSession::defaultResolveTimeout, HttpSession::defaultConnectTimeout,
                        HttpSession::defaultSendTimeout, stalledReceiveTimeout);
    const std::string outcome = Get(session, url);
    session.SetTimeouts();
    return outcome;
}

inline std::string ThroughProxy(HttpSession& session, const std::string& proxy,
                                const std::string& url) {
    session.SetProxy(proxy.c_str());
    const std::string outcome = Get(session, url);
    session.SetProxy();
    return outcome;
}

struct Step {
    const char* name;
    std::function<std::string(HttpSession&, const Endpoints&)> fail;
    const char* expected;  // the outcome of the failing request, as the Linux layer gives it
};

inline std::string Refused(const char* scheme, const Endpoints& e) {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(e.refusedPort) + "/";
}

inline std::string Unresolved(const char* scheme) {
    return std::string(scheme) + "://" + unresolvedHost + "/";
}

inline const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"refused, plain",
         [](HttpSession& s, const Endpoints& e) { return Get(s, Refused("http", e)); },
         "failed 12029"},
        {"refused, tls",
         [](HttpSession& s, const Endpoints& e) { return Get(s, Refused("https", e)); },
         "failed 12029"},
        {"unresolved, plain",
         [](HttpSession& s, const Endpoints&) { return Get(s, Unresolved("http")); },
         "failed 12007"},
        {"unresolved, tls",
         [](HttpSession& s, const Endpoints&) { return Get(s, Unresolved("https")); },
         "failed 12007"},
        {"time-out in the body, plain",
         [](HttpSession& s, const Endpoints& e) { return WithTimeout(s, e.stalled); },
         "status 200, body cut short"},
        {"time-out in the body, tls",
         [](HttpSession& s, const Endpoints& e) { return WithTimeout(s, e.tlsStalled); },
         "status 200, body cut short"},
        {"reset mid-answer, plain",
         [](HttpSession& s, const Endpoints& e) { return Cut(Get(s, e.resetting)); },
         "answer cut short"},
        {"reset mid-answer, tls",
         [](HttpSession& s, const Endpoints& e) { return Cut(Get(s, e.tlsResetting)); },
         "answer cut short"},
        {"untrusted certificate",
         [](HttpSession& s, const Endpoints& e) { return Get(s, e.untrusted); }, "failed 12175"},
        {"certificate for another name",
         [](HttpSession& s, const Endpoints& e) { return Get(s, e.wrongName); }, "failed 12175"},
        {"proxy refuses, plain",
         [](HttpSession& s, const Endpoints& e) {
             return ThroughProxy(s, "127.0.0.1:" + std::to_string(e.refusedPort), e.plain);
         },
         "failed 12029"},
        {"proxy refuses, tls",
         [](HttpSession& s, const Endpoints& e) {
             return ThroughProxy(s, "127.0.0.1:" + std::to_string(e.refusedPort), e.tls);
         },
         "failed 12029"},
    };
    return steps;
}

// What the requests after a failure came to; both must be "status 200, whole body".
inline std::string After(HttpSession& session, const Endpoints& e) {
    return "then plain " + Get(session, e.plain) + ", tls " + Get(session, e.tls);
}

constexpr char recovered[] = "then plain status 200, whole body, tls status 200, whole body";

// Runs every step on the one session; one line per step: "name: outcome; then ...", handed to
// `report` as soon as the step is done.
inline std::vector<std::string> Run(HttpSession& session, const Endpoints& e,
                                    const std::function<void(const std::string&)>& report = {}) {
    std::vector<std::string> lines;
    for (const Step& step : Steps()) {
        const std::string failed = step.fail(session, e);
        lines.push_back(std::string(step.name) + ": " + failed + "; " + After(session, e));
        if (report) report(lines.back());
    }
    return lines;
}

}  // namespace failuresequence
