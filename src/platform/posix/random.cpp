/*
 * Supplies random bytes from the kernel, raw or as lower-case hex text. A failure ends the
 * process, so no caller goes on with bytes that are not random.
 */
#include "platform/random.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

namespace vantrel::platform {

void fill_random(std::span<std::byte> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t count = ::getrandom(buffer.data() + done, buffer.size() - done, 0);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            std::fprintf(stderr, "getrandom failed: %d\n", errno);
            std::abort();
        }
        // getrandom may deliver less than asked for, so the loop continues behind what is already
        // filled.
        done += static_cast<std::size_t>(count);
    }
}

std::string random_hex(std::size_t bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string raw(bytes, '\0');
    fill_random(std::as_writable_bytes(std::span(raw)));
    std::string text;
    text.reserve(bytes * 2);
    for (char byte : raw) {
        auto value = static_cast<unsigned char>(byte);
        // High half first: the byte 0xa7 becomes "a7", so the text is twice as long as the byte
        // count.
        text += DIGITS[value >> 4];
        text += DIGITS[value & 0x0f];
    }
    return text;
}

} // namespace vantrel::platform
