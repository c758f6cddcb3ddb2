#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::text {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view);
// Replaces every ill-formed sequence with U+FFFD.
std::string to_valid_utf8(std::string_view);
// Number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view utf8);
// The first `count` scalar values of valid UTF-8 text; never splits a character.
std::string_view first_scalars(std::string_view utf8, std::size_t count);
// Lowers A-Z only; every other byte stays.
std::string ascii_lower(std::string_view);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);
// Trims ASCII white space (space, tab, CR, LF, FF, VT) at both ends.
std::string_view trim_ascii(std::string_view);
// The scalar values of the text; each ill-formed sequence gives one U+FFFD.
std::u32string decode_utf8(std::string_view);
// UTF-8 of the values; a surrogate or a value above U+10FFFF gives U+FFFD.
std::string encode_utf8(std::u32string_view);
// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t);
// Trims Unicode white space at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view);
// A double-quoted literal with backslash escapes for ", \, tab, CR, LF, NUL and \u{..} for other controls.
std::string debug_quoted(std::string_view);
// Escapes control characters (and DEL) as \n, \r, \t or \u{..} so a text stays on one line.
std::string escape_controls(std::string_view);
// Parses a whole decimal unsigned integer (no sign, no blanks).
std::optional<unsigned long long> parse_unsigned(std::string_view);
// Parses a whole decimal number ("25", "-1.5", "2.000000"); nullopt for anything else or a non-finite value.
std::optional<double> parse_double(std::string_view);

} // namespace vantrel::text
