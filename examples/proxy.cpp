// A request through an HTTP proxy: GET URL by way of PROXY ("host:port"), with the proxy's user
// name and password when given (Basic authentication).
//   example-proxy PROXY URL [USER PASSWORD]
// Exit status 0 for a 2xx answer; 1 for any other (407, or 401 from some proxies: the proxy
// wants credentials, or other ones); 2 when no answer came (12029: the proxy cannot be reached).
#include <cstdio>

#include "http/session.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: example-proxy PROXY URL [USER PASSWORD]\n");
        return 2;
    }
    HttpSession session;
    // The proxy holds for every later request of the session; credentials given before Open wait
    // for the next request sent.
    const Text user = argc == 5 ? Text(argv[3]) : Text();
    const Text password = argc == 5 ? Text(argv[4]) : Text();
    if (!session.SetProxy(argv[1], user, password)) {
        std::printf("proxy %s not taken\n", argv[1]);
        return 2;
    }
    if (!session.Open("GET", argv[2]) || !session.Send()) {
        std::printf("no answer: error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 2;
    }
    const int status = session.GetStatus();
    std::printf("status %d\n%s\n", status, session.GetResponseText().c_str());
    return status >= 200 && status < 300 ? 0 : 1;
}
