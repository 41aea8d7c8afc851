// A form POST whose cookies the session keeps: logs in at BASE/login with a user name and a
// password, then asks for BASE/account, which the server answers only for the cookie the login
// set. The session's own cookie store (cookie mode 1) carries it.
//   example-form-post BASE USER PASSWORD        BASE: http://host:port, no "/" at the end
// Exit status 0 when the account page came, 1 when the server refused, 2 when no answer came.
#include <cstdio>

#include "http/session.h"

namespace {

// "name=value" with the value percent-encoded, as a form body wants it.
Text Field(const char* name, const char* value) {
    return ConcatText(name, "=", PercentEncode(Text(value), 1, 1));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: example-form-post BASE USER PASSWORD\n");
        return 2;
    }
    const Text base(argv[1]);
    HttpSession session;
    session.SetCookieMode(1);  // the session's own store: cookies of every answer, redirects too

    // With default headers on, a POST goes out as application/x-www-form-urlencoded.
    const Text form = ConcatText(Field("user", argv[2]), "&", Field("password", argv[3]));
    if (!session.Open("POST", ConcatText(base, "/login")) || !session.Send(form)) {
        std::printf("login: no answer, error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    std::printf("login: status %d, cookies now: %s\n", session.GetStatus(),
                session.Cookies().c_str());
    if (session.GetStatus() != 200) return 1;

    if (!session.Open("GET", ConcatText(base, "/account")) || !session.Send()) {
        std::printf("account: no answer, error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    std::printf("account: status %d\n%s\n", session.GetStatus(), session.GetResponseText().c_str());
    return session.GetStatus() == 200 ? 0 : 1;
}
