/*
 * Validates, repairs, counts, trims and escapes text, and parses numbers strictly. The functions
 * that validate, repair, decode or trim Unicode blanks walk the text through decode_one, which
 * returns 0 for an ill-formed sequence; each caller decides whether that means stopping or
 * replacing one byte and going on. scalar_count and first_scalars look only at the top two bits of
 * each byte, so they rely on input that is already valid. Nothing is kept between calls.
 */
#include "core/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace vantrel::text {

namespace {

// Decodes one scalar at `pos`; returns its byte length or 0 when ill-formed.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t lead = byte(pos);
    std::size_t length;
    char32_t value;
    char32_t minimum;
    // The lead byte's top bits give the sequence length, and minimum is the smallest value that
    // needs that many bytes.
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is ill-formed; this test also keeps the loop below
    // from reading past the view.
    if (pos + length > s.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (next & 0x3F);
    }
    // Rejects overlong forms, such as C0 80 whose value 0 is below the minimum 0x80, along with
    // surrogates and values beyond Unicode.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    out = value;
    return length;
}

} // namespace

bool is_valid_utf8(std::string_view s)
{
    char32_t scalar;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t length = decode_one(s, pos, scalar);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    char32_t scalar;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t length = decode_one(s, pos, scalar);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Advances by one byte, not by the length the lead byte claims, so a valid character
            // right after a bad lead is still found.
            ++pos;
        } else {
            out.append(s.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::size_t scalar_count(std::string_view s)
{
    std::size_t count = 0;
    // Continuation bytes have the form 10xxxxxx, so counting the others counts one lead byte per
    // character.
    for (unsigned char c : s)
        count += (c & 0xC0) != 0x80;
    return count;
}

std::string_view first_scalars(std::string_view s, std::size_t count)
{
    std::size_t seen = 0;
    for (std::size_t pos = 0; pos < s.size(); ++pos) {
        if ((static_cast<unsigned char>(s[pos]) & 0xC0) != 0x80) {
            // Cuts at the lead byte of the first character too many, so those before it stay
            // whole: with count 2, "aéb" is cut at byte 3. A text with no more than count
            // characters comes back entire.
            if (seen == count)
                return s.substr(0, pos);
            ++seen;
        }
    }
    return s;
}

std::string ascii_lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ascii_lower(text.substr(0, prefix.size())) == ascii_lower(prefix);
}

std::string_view trim_ascii(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n\f\v";
    auto first = s.find_first_not_of(blanks);
    // A blank or empty text has no first non-blank, and substr would throw on npos.
    if (first == std::string_view::npos)
        return {};
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string encode_utf8(std::u32string_view characters)
{
    std::string out;
    out.reserve(characters.size());
    for (char32_t c : characters) {
        // Done before the length is chosen, so the replacement takes the three-byte branch and
        // comes out as EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u32string decode_utf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    char32_t scalar;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t length = decode_one(s, pos, scalar);
        if (length == 0) {
            out += U'\uFFFD';
            ++pos;
        } else {
            out += scalar;
            pos += length;
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s)
{
    std::size_t begin = 0;
    std::size_t end = s.size();
    char32_t scalar;
    while (begin < end) {
        std::size_t length = decode_one(s, begin, scalar);
        if (length == 0 || !is_unicode_white_space(scalar))
            break;
        begin += length;
    }
    while (end > begin) {
        // Step back to the lead byte of the last character.
        std::size_t lead = end - 1;
        while (lead > begin && (static_cast<unsigned char>(s[lead]) & 0xC0) == 0x80)
            --lead;
        std::size_t length = decode_one(s, lead, scalar);
        // The bytes from lead up to end must form exactly one character. A stray continuation byte
        // gives 0 or a shorter length, which ends the trim before scalar is looked at.
        if (length != end - lead || !is_unicode_white_space(scalar))
            break;
        end = lead;
    }
    return s.substr(begin, end - begin);
}

namespace {
// With quote set, the text is wrapped and its quotes and backslashes are escaped. Without it they
// pass through, so a backslash followed by n in the input looks the same as an escaped line feed.
std::string escape(std::string_view s, bool quote)
{
    std::string out;
    if (quote)
        out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += quote ? "\\\"" : "\"";
            break;
        case '\\':
            out += quote ? "\\\\" : "\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    if (quote)
        out += '"';
    return out;
}
} // namespace

std::string debug_quoted(std::string_view s)
{
    return escape(s, true);
}

std::string escape_controls(std::string_view s)
{
    // Without a control byte the unquoted escape would give back the same text, so it is copied
    // directly.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return escape(s, false);
    return std::string(s);
}

std::optional<unsigned long long> parse_unsigned(std::string_view s)
{
    unsigned long long value = 0;
    if (s.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops at the first character it cannot use, so "12a" gives 12 with end short of
    // the text and is refused. A number too large for the type sets ec.
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return value;
}

std::optional<double> parse_double(std::string_view s)
{
    double value = 0;
    if (s.empty())
        return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars also accepts "inf" and "nan" without an error, so those are turned away by
    // isfinite.
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace vantrel::text
