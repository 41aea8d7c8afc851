/*
 * Issues and checks self-validating access tokens, and loads or creates the 32-byte key that signs
 * them. Issue packs a version, a big-endian expiry, 16 random bytes and the client id, appends
 * their HMAC-SHA-256, and spells the whole in unpadded Base64url. Check reverses this and accepts
 * a MAC from the current key or from any key given to AlsoAccept. LoadTokenKey creates a key file
 * only when none exists, writing it through WriteNewKey so that services starting together end
 * with one key. It then reads the file back and insists on exactly the key's size.
 */
#include "service/api/tokens.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "service/setup/state_dir.h"

namespace service {
namespace {

// Layout of a token before Base64url: version, expiry (seconds since the epoch, big
// endian), random part, client id, then the HMAC-SHA-256 of all that.
constexpr unsigned char tokenVersion = 1;
constexpr size_t expiryBytes = 8;
// 128 random bits: two tokens issued in the same second still differ.
constexpr size_t randomBytes = 16;
constexpr size_t macBytes = 32;
// 25 bytes: version 1, expiry 8, random part 16. The client id starts at this offset, so a decoded
// token has at least 25 + 32 = 57 bytes.
constexpr size_t fixedBytes = 1 + expiryBytes + randomBytes;
// Client ids are short names; a longer one in a token is a forgery attempt.
constexpr size_t maxClientId = 256;

// The index of a symbol in this string is its 6-bit value.
const char tokenAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string Base64Url(const unsigned char* data, size_t size) {
    std::string out;
    // Each group of three bytes becomes four symbols, and a last group of one or two bytes gives
    // two or three symbols, with no padding. For example, 57 bytes give 76 symbols and 58 bytes
    // give 78.
    for (size_t i = 0; i < size; i += 3) {
        unsigned value = data[i] << 16;
        if (i + 1 < size) value |= data[i + 1] << 8;
        if (i + 2 < size) value |= data[i + 2];
        out += tokenAlphabet[(value >> 18) & 63];
        out += tokenAlphabet[(value >> 12) & 63];
        if (i + 1 < size) out += tokenAlphabet[(value >> 6) & 63];
        if (i + 2 < size) out += tokenAlphabet[value & 63];
    }
    return out;
}

// Strict: only the alphabet, no padding, and no stray bits in the last symbol, so that
// one token has exactly one spelling.
std::optional<std::vector<unsigned char>> FromBase64Url(std::string_view text) {
    // A length of 4n+1 symbols leaves 6 bits, which is too few for a byte, so no encoder output
    // has that length.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<unsigned char> out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        const char* at = std::strchr(tokenAlphabet, c);
        // strchr also finds the alphabet's terminating NUL, so a '\0' in the token has to be
        // rejected on its own.
        if (c == '\0' || at == nullptr) return std::nullopt;
        value = (value << 6) | unsigned(at - tokenAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<unsigned char>(value >> bits));
        }
    }
    // The 2 or 4 leftover bits must be zero. For example, 22 symbols carry 132 bits and 16 bytes
    // use 128, so the last 4 bits must be clear; otherwise two spellings would decode to the same
    // bytes.
    if ((value & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

bool Mac(const TokenKey& key, const std::vector<unsigned char>& data, unsigned char* mac) {
    unsigned length = 0;
    // A failed HMAC, or a MAC of any length other than 32, counts as failure.
    return HMAC(EVP_sha256(), key.data(), int(key.size()), data.data(), data.size(), mac,
                &length) != nullptr &&
           length == macBytes;
}

long long Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Writes key to path with mode 0600 without ever replacing a file there: through a
// temporary file and link(), so that two services starting at once agree on one key.
bool WriteNewKey(const std::string& path, const TokenKey& key) {
    // The pid keeps the temporary files of two processes apart, and O_EXCL refuses to reuse one
    // that was left behind.
    std::string temporary = path + ".new." + std::to_string(::getpid());
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool ok = ::write(fd, key.data(), key.size()) == ssize_t(key.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // link never replaces an existing file. EEXIST means another process published its key first;
    // that counts as success because LoadTokenKey then reads whichever key is there. The temporary
    // name is removed in every case.
    ok = ok && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
    ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

std::optional<TokenKey> RandomTokenKey() {
    TokenKey key;
    if (RAND_bytes(key.data(), int(key.size())) != 1) return std::nullopt;
    return key;
}

std::optional<TokenKey> LoadTokenKey(const std::string& path, std::string& error) {
    // Only a missing file leads to creation. An existing file that is unreadable or of the wrong
    // size is reported, not replaced.
    if (::access(path.c_str(), F_OK) != 0) {
        std::optional<TokenKey> fresh = RandomTokenKey();
        if (!fresh || !WriteNewKey(path, *fresh)) {
            error = "cannot make the token key " + path;
            return std::nullopt;
        }
    }
    // With O_NOFOLLOW, open fails when path is a symbolic link.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the token key " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    TokenKey key;
    if (!CheckPrivateFile(fd, path, error)) {
        ::close(fd);
        return std::nullopt;
    }
    unsigned char extra;
    // The second read must reach end of file, so a file longer than the key is refused as well as
    // a shorter one.
    bool whole =
        ::read(fd, key.data(), key.size()) == ssize_t(key.size()) && ::read(fd, &extra, 1) == 0;
    ::close(fd);
    if (!whole) {
        error = "the token key " + path + " is not " + std::to_string(key.size()) +
                " bytes; remove it to make a new one (tokens issued with it end)";
        return std::nullopt;
    }
    return key;
}

TokenAuthority::TokenAuthority(const TokenKey& key, std::chrono::seconds lifetime)
    : key(key), lifetime(lifetime) {}

void TokenAuthority::AlsoAccept(const TokenKey& previous) {
    alsoAccepted.push_back(previous);
}

std::string TokenAuthority::Issue(std::string_view clientId) const {
    // An over-long id gives the same empty string as a random-source failure.
    if (clientId.size() > maxClientId) return {};
    std::vector<unsigned char> data(fixedBytes);
    data[0] = tokenVersion;
    unsigned long long expiry = static_cast<unsigned long long>(Now() + lifetime.count());
    for (size_t i = 0; i < expiryBytes; ++i)
        data[1 + i] = static_cast<unsigned char>(expiry >> (8 * (expiryBytes - 1 - i)));
    if (RAND_bytes(data.data() + 1 + expiryBytes, randomBytes) != 1) return {};
    data.insert(data.end(), clientId.begin(), clientId.end());
    unsigned char mac[macBytes];
    if (!Mac(key, data, mac)) return {};
    data.insert(data.end(), mac, mac + macBytes);
    return Base64Url(data.data(), data.size());
}

TokenState TokenAuthority::Check(std::string_view token, std::string* clientId) const {
    // The largest token has 25 + 256 + 32 = 313 bytes, which is 418 symbols. This bound of 421
    // rejects anything longer before decoding.
    constexpr size_t maxToken = (fixedBytes + maxClientId + macBytes) * 4 / 3 + 4;
    if (token.size() > maxToken) return TokenState::Unknown;
    std::optional<std::vector<unsigned char>> data = FromBase64Url(token);
    if (!data || data->size() < fixedBytes + macBytes) return TokenState::Unknown;
    std::vector<unsigned char> body(data->begin(), data->end() - macBytes);
    auto madeWith = [&](const TokenKey& candidate) {
        unsigned char mac[macBytes];
        // CRYPTO_memcmp takes the same time whichever bytes differ.
        return Mac(candidate, body, mac) &&
               CRYPTO_memcmp(mac, data->data() + body.size(), macBytes) == 0;
    };
    // The version check short-circuits the MAC work, and the current key is tried before the
    // accepted ones, in the order they were added.
    if (body[0] != tokenVersion ||
        (!madeWith(key) && std::none_of(alsoAccepted.begin(), alsoAccepted.end(), madeWith))) {
        return TokenState::Unknown;
    }
    unsigned long long expiry = 0;
    for (size_t i = 0; i < expiryBytes; ++i)
        expiry = (expiry << 8) | body[1 + i];
    // The client id is filled in for expired tokens too.
    if (clientId != nullptr) clientId->assign(body.begin() + fixedBytes, body.end());
    // A token whose expiry equals the current second is already Expired.
    return static_cast<long long>(expiry) > Now() ? TokenState::Valid : TokenState::Expired;
}

}  // namespace service
