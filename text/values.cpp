// The value types Text, Bytes and TextList; lengths, joining, comparing and the plain
// conversions between texts, byte arrays and memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/winapi.h"
#include "text/detail.h"
#include "text/text.h"

namespace text::detail {

void OutOfMemory() {
    std::fputs("out of memory\n", stderr);
    std::abort();
}

void* Allocate(std::size_t n) {
    void* p = platform::AllocateBlock(n, false);
    if (!p) OutOfMemory();
    return p;
}

void* AllocateZeroed(std::size_t n) {
    void* p = platform::AllocateBlock(n, true);
    if (!p) OutOfMemory();
    return p;
}

void CheckLength(std::size_t n) {
    if (n > maxLength) OutOfMemory();
}

// Allocates n + 1 bytes and writes the NUL at n before anything else, so the result is a valid C
// string at once. The n bytes before the NUL hold nothing set until the caller writes them through
// Mutable. Callers return Text() themselves when n is 0.
Text Access::MakeText(std::size_t n) {
    CheckLength(n);
    char* buffer = static_cast<char*>(Allocate(n + 1));
    buffer[n] = '\0';
    return Text(Text::Adopted(), buffer, static_cast<int>(n));
}

// Grows or shrinks t's block, keeping its bytes and moving the block if the allocator must. The
// NUL and length are then set again. Only the returned pointer may be used afterwards; the old
// contents pointer can be stale.
char* Access::Resize(Text& t, std::size_t n) {
    CheckLength(n);
    char* grown = static_cast<char*>(platform::ResizeBlock(t.contents, n + 1));
    if (!grown) OutOfMemory();
    grown[n] = '\0';
    t.contents = grown;
    t.storedLength = static_cast<int>(n);
    return grown;
}

// Hands b's buffer to the caller and leaves b empty, so b's destructor frees nothing. Shared bytes
// are copied first, so the caller always gets a block of b's own that it may free or resize.
unsigned char* Access::Release(Bytes& b) {
    if (b.sharer) b.Unshare();
    b.storedLength = 0;
    return std::exchange(b.contents, nullptr);
}

Bytes Access::MakeBytes(std::size_t n) {
    CheckLength(n);
    return Bytes(Bytes::Adopted(), static_cast<unsigned char*>(Allocate(n)), static_cast<int>(n));
}

std::string_view Piece(const char* s) noexcept {
    return s ? std::string_view(s) : std::string_view();
}

// Makes two passes: it sums the piece sizes, allocates once, then copies. For {"ab", "", "cde"}
// the total is 5, the empty piece is skipped, and out moves on by 2, then 3. A total of 0 gives
// Text(), whose contents stay nullptr.
Text ConcatPieces(std::initializer_list<std::string_view> pieces) {
    std::size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    if (total == 0) return Text();
    Text result = Access::MakeText(total);
    char* out = Access::Mutable(result);
    for (std::string_view piece : pieces) {
        if (piece.empty()) continue;
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    }
    return result;
}

Bytes ConcatByteArrays(std::initializer_list<const Bytes*> arrays) {
    std::size_t total = 0;
    for (const Bytes* b : arrays)
        total += static_cast<std::size_t>(b->size());
    if (total == 0) return Bytes();
    Bytes result = Access::MakeBytes(total);
    // result owns a fresh block with no sharer, so the non-const data() does not copy here.
    unsigned char* out = result.data();
    for (const Bytes* b : arrays) {
        if (b->empty()) continue;
        // b points to const, so this is the const data(), and shared inputs are read without being
        // copied.
        std::memcpy(out, b->data(), static_cast<std::size_t>(b->size()));
        out += b->size();
    }
    return result;
}

}  // namespace text::detail

using text::detail::Access;

namespace {

// The bytes of v before its first zero byte.
std::string_view UpToZero(std::string_view v) {
    // memchr is not run on an empty view, whose data() may be null.
    const void* zero = v.empty() ? nullptr : std::memchr(v.data(), 0, v.size());
    if (!zero) return v;
    return v.substr(0, static_cast<std::size_t>(static_cast<const char*>(zero) - v.data()));
}

Text CopyOf(std::string_view v) {
    return text::detail::ConcatPieces({v});
}

}  // namespace

// ---- Text

Text::Text(const char* s) : Text(CopyOf(text::detail::Piece(s))) {}

// A null s or n < 1 gives empty without reading s. Otherwise copying stops at the first zero byte,
// so ("ab\0c", 4) gives "ab".
Text::Text(const char* s, int n)
    : Text(s && n > 0 ? CopyOf(UpToZero({s, static_cast<std::size_t>(n)})) : Text()) {}

Text::Text(std::string_view v) : Text(CopyOf(UpToZero(v))) {}

Text::Text(const Text& other) : Text(CopyOf(other.view())) {}

Text::Text(Text&& other) noexcept
    : contents(std::exchange(other.contents, nullptr)),
      storedLength(std::exchange(other.storedLength, 0)) {}

Text& Text::operator=(const Text& other) {
    if (this != &other) *this = Text(other);
    return *this;
}

Text& Text::operator=(Text&& other) noexcept {
    if (this != &other) {
        // The old block is freed before other's is taken, so a moved-into text holds nothing
        // twice.
        platform::FreeBlock(contents);
        contents = std::exchange(other.contents, nullptr);
        storedLength = std::exchange(other.storedLength, 0);
    }
    return *this;
}

Text::~Text() {
    platform::FreeBlock(contents);
}

// ---- Bytes

Bytes::Bytes(const void* p, int n) {
    if (!p || n < 1) return;
    *this = Access::MakeBytes(static_cast<std::size_t>(n));
    std::memcpy(contents, p, static_cast<std::size_t>(n));
}

Bytes::Bytes(std::shared_ptr<const void> keeper, int n) {
    if (!keeper || n < 1) return;
    // Only read through contents while sharer is set: data() copies before any write.
    contents = static_cast<unsigned char*>(const_cast<void*>(keeper.get()));
    storedLength = n;
    sharer = std::move(keeper);
}

// A copy of shared bytes shares them too; a copy of a value's own block is a new block.
Bytes::Bytes(const Bytes& other)
    : Bytes(other.sharer ? Bytes(other.sharer, other.storedLength)
                         : Bytes(other.contents, other.storedLength)) {}

// sharer moves too, so the moved-from value is empty, has no sharer, and has nothing to free.
Bytes::Bytes(Bytes&& other) noexcept
    : contents(std::exchange(other.contents, nullptr)),
      storedLength(std::exchange(other.storedLength, 0)),
      sharer(std::move(other.sharer)) {}

Bytes& Bytes::operator=(const Bytes& other) {
    if (this != &other) *this = Bytes(other);
    return *this;
}

Bytes& Bytes::operator=(Bytes&& other) noexcept {
    if (this != &other) {
        // Shared memory is never freed here. The old reference is dropped when sharer is
        // overwritten two lines below.
        if (!sharer) platform::FreeBlock(contents);
        contents = std::exchange(other.contents, nullptr);
        storedLength = std::exchange(other.storedLength, 0);
        sharer = std::move(other.sharer);
    }
    return *this;
}

Bytes::~Bytes() {
    if (!sharer) platform::FreeBlock(contents);
}

// The copy is built from contents while sharer still holds the bytes alive. The move assignment
// then drops the old reference, leaving sharer empty and contents a block of this value's own.
void Bytes::Unshare() {
    *this = Bytes(static_cast<const void*>(contents), storedLength);
}

bool operator==(const Bytes& a, const Bytes& b) noexcept {
    // Lengths are compared first. Two empty values are equal without touching their null contents.
    if (a.storedLength != b.storedLength) return false;
    return a.storedLength == 0 ||
           std::memcmp(a.contents, b.contents, static_cast<std::size_t>(a.storedLength)) == 0;
}

// ---- TextList

const Text& TextList::Item(int index) const {
    if (index < 1 || index > Count()) {
        std::fprintf(stderr, "TextList: element %d outside 1..%d\n", index, Count());
        std::abort();
    }
    return entries[static_cast<std::size_t>(index - 1)];
}

// ---- Operations

int TextLength(const Text& t) {
    return t.size();
}

int BytesLength(const Bytes& b) {
    return b.size();
}

int CompareText(const Text& a, const Text& b) {
    // std::string_view compares as unsigned char (char_traits<char>::compare uses memcmp).
    int c = a.view().compare(b.view());
    // compare may return any negative or positive number, so the result is folded to exactly -1, 0
    // or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Text BytesToText(const Bytes& b) {
    if (b.empty()) return Text();
    // The text ends at the first zero byte, so the bytes "ab\0cd" give "ab".
    return Text(reinterpret_cast<const char*>(b.data()), b.size());
}

Text BytesToText(Bytes&& b) {
    if (b.empty()) return Text();
    // Shared bytes are copied either way: straight into the text, not into a block first.
    if (Access::Shared(b)) return BytesToText(static_cast<const Bytes&>(b));
    const std::size_t size = static_cast<std::size_t>(b.size());
    const void* zero = std::memchr(b.data(), 0, size);
    if (!zero) {
        // No zero byte: one more byte for the NUL, which the allocator can often add in place.
        unsigned char* buffer = Access::Release(b);
        // The block grows by one byte for the NUL. With size 10 the block becomes 11 bytes,
        // grown[10] is 0, and the length stays 10.
        auto* grown = static_cast<char*>(platform::ResizeBlock(buffer, size + 1));
        if (!grown) text::detail::OutOfMemory();
        grown[size] = '\0';
        return Access::Adopt(grown, static_cast<int>(size));
    }
    const std::size_t length =
        static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - b.data());
    // A leading zero byte gives empty; b keeps its buffer and frees it itself.
    if (length == 0) return Text();
    // Taking the buffer over only pays when most of it is the text (an encoder's output).
    if (length < size / 2) return BytesToText(static_cast<const Bytes&>(b));
    // The zero byte found at length becomes the text's NUL, and the bytes after it stay unused in
    // the block. With size 100 and a zero at 60 the whole block is adopted, while a zero at 30
    // (below 50) is copied instead.
    return Access::Adopt(reinterpret_cast<char*>(Access::Release(b)), static_cast<int>(length));
}

Bytes TextToBytes(const Text& t) {
    return Bytes(t.data(), t.size());
}

Bytes PointerToBytes(const void* p, int n) {
    return Bytes(p, n);
}

Text CharFromCode(int c) {
    // Only the low 8 bits count, so 0x141 gives the byte 0x41. A c of 0 gives a zero byte, at
    // which Text(&byte, 1) stops, so the result is empty.
    const char byte = static_cast<char>(static_cast<unsigned>(c) & 0xFFu);
    return Text(&byte, 1);
}

Text BlankText(int n) {
    if (n < 1) return Text();
    Text result = Access::MakeText(static_cast<std::size_t>(n));
    // Only the n bytes are set; MakeText has already written the NUL after them.
    std::memset(Access::Mutable(result), ' ', static_cast<std::size_t>(n));
    return result;
}

Bytes BlankBytes(int n) {
    if (n < 1) return Bytes();
    // The block is allocated zero-filled and adopted as it is, so no separate fill is needed.
    return Access::AdoptBytes(
        static_cast<unsigned char*>(text::detail::AllocateZeroed(static_cast<std::size_t>(n))), n);
}
