/*
 * Turns the command line into Options through one table of entries, each holding an option's name,
 * argument, default, description and a function that applies its value. ParseOptions walks the
 * arguments and looks each one up in the table. When the entry takes an argument, it consumes the
 * next word as the value, and after the loop it checks option pairs and fills in defaults.
 * UsageText for --help and ManualOptions for the manual page read the same table, so the three
 * cannot drift apart. The file also reads clients files, splits HOST:PORT, recognises loopback
 * hosts, and refuses to expose the built-in client off loopback.
 */
#include "service/setup/options.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "service/setup/state_dir.h"

namespace service {
namespace {

// Token lifetimes beyond a year make no sense for a local service.
constexpr long maxTokenLifetime = 31536000;
// Beyond what one process can keep open with the usual descriptor limits.
constexpr long maxConnectionsLimit = 1000000;
// Each waiting recognition holds its request body (up to 32 MiB).
constexpr long maxWaitLimit = 3600;
// Counted in MiB, so 1024 * 1024 MiB allows up to 1 TiB of queued request bodies.
constexpr long queueMemoryLimit = 1024 * 1024;
// Two keys during a key change: the new one and the one it replaces.
constexpr size_t maxTokenKeys = 2;
// More threads than this only cost memory on any machine the service runs on.
constexpr long maxThreads = 256;
// A day: a longer idle time is as good as never stopping.
constexpr long maxExitIdle = 86400;
// A clients file is a short list; a huge one is a mistake.
constexpr size_t maxClientsFileLine = 4096;

// "ID:SECRET" into a client; false when either part is empty.
bool ParseClient(const std::string& text, Client& client) {
    // The first colon splits, so a secret may itself contain colons: "a:b:c" gives id "a" and
    // secret "b:c".
    size_t colon = text.find(':');
    // Rejects text with no colon, an empty id as in ":s", and an empty secret as in "a:".
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    client = {text.substr(0, colon), text.substr(colon + 1)};
    return true;
}

// from_chars accepts a leading minus but no plus sign or spaces, and ptr == end rejects trailing
// text such as "10s". Overflow sets ec. On a range failure the parsed number is already stored in
// value, but every caller gives up on false.
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end && value >= low && value <= high;
}

std::string DefaultStateDir() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG_STATE_HOME counts only when it is an absolute path; otherwise HOME decides.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/recognition-service";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/recognition-service";
    }
    // Empty when neither variable helps; ParseOptions then refuses to start unless --cert or
    // --help is given.
    return {};
}

}  // namespace

bool ParseListenAddress(const std::string& text, std::string& host, int& port) {
    // The last colon separates the port, so "[::1]:8443" splits into "[::1]" and "8443". colon ==
    // 0 rejects an empty host.
    size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    std::string hostPart = text.substr(0, colon);
    long number = 0;
    if (!ParseNumber(text.substr(colon + 1), 0, 65535, number)) return false;
    // hostPart is not empty here because colon > 0, so front() is valid. "[]" fails the size
    // check, and "[::1]" becomes "::1".
    if (hostPart.front() == '[') {
        if (hostPart.size() < 3 || hostPart.back() != ']') return false;
        hostPart = hostPart.substr(1, hostPart.size() - 2);
    } else if (hostPart.find(':') != std::string::npos) {
        return false;  // an IPv6 literal needs brackets before the port
    }
    // host and port are written only on success, so a malformed --listen leaves the defaults in
    // Options untouched.
    host = hostPart;
    port = static_cast<int>(number);
    return true;
}

namespace {

// Range-checks value into target. On failure the message gives the accepted range, for example
// "--threads wants a number from 1 to 256".
bool Number(const std::string& name, const std::string& value, long low, long high,
            const char* unit, long& target, std::string& error) {
    if (ParseNumber(value, low, high, target)) return true;
    error =
        name + " wants " + unit + " from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
}

bool ApplyListen(const std::string& value, Options& options, std::string& error) {
    if (!ParseListenAddress(value, options.host, options.port)) {
        error = "--listen wants HOST:PORT, got " + value;
        return false;
    }
    // Recorded so that a socket handed over at start does not replace an address the user named.
    options.listenGiven = true;
    return true;
}

bool ApplyClient(const std::string& value, Options& options, std::string& error) {
    Client client;
    if (!ParseClient(value, client)) {
        error = "--client wants ID:SECRET";
        return false;
    }
    options.clients.push_back(client);
    return true;
}

bool ApplyTokenKeyFile(const std::string& value, Options& options, std::string& error) {
    // A third --token-key-file is refused. The first one given signs new tokens, and every listed
    // key validates.
    if (options.tokenKeyFiles.size() == maxTokenKeys) {
        error = "at most " + std::to_string(maxTokenKeys) + " --token-key-file";
        return false;
    }
    options.tokenKeyFiles.push_back(value);
    return true;
}

bool ApplyExitIdle(const std::string& value, Options& options, std::string& error) {
    long seconds = 0;
    if (!Number("--exit-idle", value, 0, maxExitIdle, "seconds", seconds, error)) return false;
    // exitIdle is set only here, so when the option is absent it stays empty and the default can
    // depend on how the service was started.
    options.exitIdle = seconds;
    return true;
}

// The options in the order --help and the manual page list them.
const OptionEntry optionTable[] = {
    {"--listen", "HOST:PORT", "127.0.0.1:8443",
     "address to listen on; port 0 picks a free one; IPv6 as [::1]:PORT. Given, it is bound "
     "even when a socket is handed over",
     ApplyListen},
    {"--state-dir", "DIR",
     "$XDG_STATE_HOME/recognition-service, else ~/.local/state/recognition-service",
     "where the certificate authority, the server certificate and the token key live; made "
     "0700 when new, refused when other users can reach it or a key file in it",
     [](const std::string& v, Options& o, std::string&) { return o.stateDir = v, true; }},
    {"--client", "ID:SECRET",
     "the tool's built-in API key and secret key, on loopback only: an address other "
     "machines reach wants its own clients",
     "a client allowed to get tokens; repeatable. Other local users can read it in the "
     "process list: prefer --clients-file",
     ApplyClient},
    {"--clients-file", "PATH", nullptr,
     "clients from a file, one ID:SECRET a line; refused when other users can read it",
     [](const std::string& v, Options& o, std::string&) { return o.clientsFile = v, true; }},
    {"--cert", "PEM", nullptr, "serve this certificate instead of making one; with --key",
     [](const std::string& v, Options& o, std::string&) { return o.certFile = v, true; }},
    {"--key", "PEM", nullptr, "the private key of --cert",
     [](const std::string& v, Options& o, std::string&) { return o.keyFile = v, true; }},
    {"--token-lifetime", "SECONDS", "2592000, 30 days", "lifetime of access tokens",
     [](const std::string& v, Options& o, std::string& e) {
         // Number range-checks the value straight into the Options field. The lower bound of 1
         // means a token always lives at least a second.
         return Number("--token-lifetime", v, 1, maxTokenLifetime, "seconds", o.tokenLifetime, e);
     }},
    {"--token-key-file", "PATH", "DIR/token.key",
     "the token key, made when missing; replicas with the same key accept each other's "
     "tokens. Given twice while the key changes: the first signs new tokens, both keys "
     "validate",
     ApplyTokenKeyFile},
    {"--threads", "N", "one per core", "network threads and recognition workers",
     [](const std::string& v, Options& o, std::string& e) {
         // 0 is refused here even though Options.threads uses 0 for one per core, so that setting
         // is reached only by leaving --threads out.
         return Number("--threads", v, 1, maxThreads, "a number", o.threads, e);
     }},
    {"--max-connections", "N", "1024", "connections open at once; more are closed at once",
     [](const std::string& v, Options& o, std::string& e) {
         return Number("--max-connections", v, 1, maxConnectionsLimit, "a number", o.maxConnections,
                       e);
     }},
    {"--max-per-address", "N", "64", "connections open at once from one address",
     [](const std::string& v, Options& o, std::string& e) {
         // Shares the upper bound of --max-connections but is never compared with it, so it may
         // exceed the total.
         return Number("--max-per-address", v, 1, maxConnectionsLimit, "a number", o.maxPerAddress,
                       e);
     }},
    {"--max-wait", "SECONDS", "10",
     "recognitions wait for a worker while the wait expected from the measured reading time "
     "stays under this (0: only when a worker is free); beyond it 503 with Retry-After",
     [](const std::string& v, Options& o, std::string& e) {
         // The only numeric option whose lower bound is 0, for the worker-free-only case.
         return Number("--max-wait", v, 0, maxWaitLimit, "seconds", o.maxWait, e);
     }},
    {"--queue-memory", "MIB", "1024", "and while the request bodies they hold stay under this",
     [](const std::string& v, Options& o, std::string& e) {
         // Counted in MiB, from 1 up to queueMemoryLimit.
         return Number("--queue-memory", v, 1, queueMemoryLimit, "MiB", o.queueMemory, e);
     }},
    {"--exit-idle", "SECONDS", "300 when started by socket activation, else never",
     "stop after this long without a connection; 0 never", ApplyExitIdle},
    {"--plate-model", "ONNX", "plate-reader.onnx next to the program, else in ../share/recognizer/",
     "the plate reader's model, its calibration beside it as .tsv",
     [](const std::string& v, Options& o, std::string&) { return o.plateModel = v, true; }},
    {"--plate-finder-model", "ONNX",
     "plate-finder.onnx next to the program, else in ../share/recognizer/",
     "the plate finder's model",
     [](const std::string& v, Options& o, std::string&) { return o.plateFinderModel = v, true; }},
    {"--plant-model", "ONNX",
     "plant-classifier.onnx next to the program, else in ../share/recognizer/",
     "the plant classifier, its table beside it as .tsv",
     [](const std::string& v, Options& o, std::string&) { return o.plantModel = v, true; }},
    {"--help", nullptr, nullptr, "show this text and exit (also -h)",
     [](const std::string&, Options& o, std::string&) { return o.help = true, true; }},
};

// Looks up the exact option name with a linear scan; there are no abbreviations and no
// --name=value form.
const OptionEntry* FindOption(const std::string& name) {
    for (const OptionEntry& entry : optionTable) {
        if (name == entry.name) return &entry;
    }
    return nullptr;
}

}  // namespace

// Begin and end pointers over the same table the parser uses, for code outside this file that
// lists the options.
const OptionEntry* OptionTableBegin() {
    return std::begin(optionTable);
}
const OptionEntry* OptionTableEnd() {
    return std::end(optionTable);
}

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        // -h is the only short alias, and it is mapped to --help before the lookup.
        const OptionEntry* entry = FindOption(args[i] == "-h" ? "--help" : args[i]);
        if (entry == nullptr) {
            error = "unknown option " + args[i];
            return std::nullopt;
        }
        std::string value;
        // An option that takes an argument consumes the next word whatever it looks like. For
        // example, "--listen --help" makes "--help" the address, which then fails to parse.
        if (entry->argument != nullptr) {
            if (i + 1 >= args.size()) {
                error = args[i] + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }
        // On failure the entry's apply has already put its own message in error.
        if (!entry->apply(value, options, error)) return std::nullopt;
    }
    // Giving exactly one of --cert and --key is refused; giving both or neither passes.
    if (options.certFile.empty() != options.keyFile.empty()) {
        error = "--cert and --key go together";
        return std::nullopt;
    }
    // The built-in client serves only when no client source is given at all. builtInClient records
    // this for PublicCredentialsProblem.
    if (options.clients.empty() && options.clientsFile.empty()) {
        options.clients.push_back({builtInClientId, builtInClientSecret});
        options.builtInClient = true;
    }
    if (options.stateDir.empty()) options.stateDir = DefaultStateDir();
    // With --cert or --help, an empty state directory is let through.
    if (options.stateDir.empty() && options.certFile.empty() && !options.help) {
        error = "no state directory: set HOME or give --state-dir";
        return std::nullopt;
    }
    return options;
}

bool LoadClientsFile(const std::string& path, std::vector<Client>& clients, std::string& error) {
    // The privacy check opens the file without following symlinks. A missing file passes that
    // check, and the open below then reports it.
    if (!CheckPrivateFileIfPresent(path, error)) return false;
    std::ifstream file(path);
    if (!file) {
        error = "cannot read the clients file " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // A trailing carriage return is dropped so that files with CRLF line endings parse.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank and comment lines still advance number, so error messages name the real line.
        if (line.empty() || line[0] == '#') continue;
        Client client;
        // A line over maxClientsFileLine bytes is refused as malformed rather than truncated.
        if (line.size() > maxClientsFileLine || !ParseClient(line, client)) {
            error = path + ":" + std::to_string(number) + ": wants ID:SECRET";
            return false;
        }
        clients.push_back(client);
    }
    // getline stopping at end of file sets only failbit and eofbit, so bad() catches only a real
    // read error.
    if (file.bad()) {
        error = "cannot read the clients file " + path;
        return false;
    }
    return true;
}

bool IsLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped address (::ffff:a.b.c.d) keeps the IPv4 address in its last four bytes, so
    // byte 12 is its first octet.
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string PublicCredentialsProblem(const Options& options, const std::string& host) {
    // An empty result means no objection: either the user named the clients or the host is
    // loopback.
    if (!options.builtInClient || IsLoopbackHost(host)) return {};
    return "refusing to listen on " + host +
           " with the built-in client, whose secret ships with every copy of the tool: "
           "anyone reaching this address could get tokens. Give the clients allowed with "
           "--clients-file PATH (or --client ID:SECRET), or listen on loopback";
}

namespace {

// Words of text filled into lines of at most width columns after the first, each line after
// the first indented by indent spaces.
std::string Fill(const std::string& text, size_t first, size_t indent, size_t width) {
    std::string out;
    // column starts at first, the width the caller's heading already takes on the current line.
    size_t column = first;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        // The first word always goes on the current line, however long it is; a later word wraps
        // when it would pass width. With first 25 and width 80, a 50-character word met at column
        // 30 wraps (30+1+50 = 81), starting at column 25 and ending at 75.
        if (column > first && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > first) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

std::string Described(const OptionEntry& entry) {
    std::string text = entry.description;
    // A default is appended as " (default: 1024)".
    if (entry.defaultValue != nullptr)
        text += " (default: " + std::string(entry.defaultValue) + ")";
    return text;
}

// Roff text: backslashes and minus signs escaped, a leading control character made plain.
std::string Roff(const std::string& text) {
    // roff reads a line starting with "." or "'" as a request, so the zero-width \& in front makes
    // it plain text.
    std::string out = !text.empty() && (text[0] == '.' || text[0] == '\'') ? "\\&" : "";
    for (char c : text) {
        // A backslash becomes \e, roff's printable backslash, and a minus becomes \- so that
        // option names print real hyphens.
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::string UsageText() {
    // Descriptions start at column 25. "  --max-connections N" is 21 characters and is padded to
    // 25, while "  --plate-finder-model ONNX" is 27 characters and gets a line of its own.
    constexpr size_t column = 25;
    std::string text = "usage: recognition-service [options]\n";
    for (const OptionEntry& entry : optionTable) {
        std::string head = std::string("  ") + entry.name;
        if (entry.argument != nullptr) head += std::string(" ") + entry.argument;
        // A long option and argument take a line of their own.
        head += head.size() < column ? std::string(column - head.size(), ' ')
                                     : "\n" + std::string(column, ' ');
        // Fill is told the text starts at column 25 and wraps it at 80, indenting continuation
        // lines to 25.
        text += head + Fill(Described(entry), column, column, 80) + "\n";
    }
    return text +
           "Started by socket activation (LISTEN_FDS, as systemd's "
           "recognition-service.socket\ndoes), the service takes the listening socket "
           "it is handed; --listen binds instead.\n";
}

std::string ManualOptions() {
    std::string roff;
    for (const OptionEntry& entry : optionTable) {
        if (entry.argument != nullptr) {
            // .TP starts a tagged paragraph. .BI alternates bold and italic, so the name prints
            // bold and the quoted argument, with its leading space, prints italic.
            roff += ".TP\n.BI " + Roff(entry.name) + " \" " + Roff(entry.argument) + "\"\n";
        } else {
            roff += ".TP\n.B " + Roff(entry.name) + "\n";
        }
        std::string text = Described(entry);
        // The table's descriptions are lower-case fragments, so the first letter is capitalised
        // and a period is added. Every table entry has a non-empty description, so text[0] exists.
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        roff += Roff(text) + ".\n";
    }
    return roff;
}

}  // namespace service
