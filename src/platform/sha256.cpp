/*
 * Computes SHA-256 digests of memory or files as hexadecimal text, and reads such a digest from
 * published text. Both hashing functions take a context from start_sha256, feed it their bytes and
 * end with finish_hex. Parsed digests are lower-cased like computed ones, so the two can be
 * compared as plain strings.
 */
#include "platform/sha256.h"

#include <array>
#include <memory>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "core/text.h"

namespace vantrel::platform {

namespace {

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext start_sha256()
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        std::abort(); // only when OpenSSL is out of memory or lacks SHA-256
    return context;
}

// Finalises the context, which takes no more data afterwards. Each byte gives two digits, high
// half first: 0xa7 becomes "a7", and 32 bytes become 64 digits.
std::string finish_hex(EVP_MD_CTX* context)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += DIGITS[digest[i] >> 4];
        hex += DIGITS[digest[i] & 0xf];
    }
    return hex;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

} // namespace

std::string sha256_hex(std::string_view bytes)
{
    auto context = start_sha256();
    EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
    return finish_hex(context.get());
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return AppError::io_errno(errno);
    auto context = start_sha256();
    // Reading in 64 KiB pieces keeps memory use the same for any file size.
    std::array<char, 1 << 16> buffer {};
    while (true) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved first, because close may change errno.
            int error = errno;
            ::close(fd);
            return AppError::io_errno(error);
        }
        if (count == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
    }
    ::close(fd);
    return finish_hex(context.get());
}

std::optional<std::string> parse_published_sha256(std::string_view body)
{
    // Only the first run counts, so a file name after the digest is ignored.
    std::size_t start = 0;
    while (start < body.size() && is_blank(body[start]))
        ++start;
    std::size_t end = start;
    while (end < body.size() && !is_blank(body[end]))
        ++end;
    std::string_view run = body.substr(start, end - start);
    // A quoted digest of 66 characters shrinks to 64 here.
    while (!run.empty() && run.front() == '"')
        run.remove_prefix(1);
    while (!run.empty() && run.back() == '"')
        run.remove_suffix(1);
    auto digest = text::ascii_lower(run);
    // An empty or blank body leaves an empty run, which fails the length check.
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos)
        return std::nullopt;
    return digest;
}

} // namespace vantrel::platform
