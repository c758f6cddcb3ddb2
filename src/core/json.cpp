/*
 * Implements the non-template half of the JSON layer: text is parsed into Json values, checked and
 * converted by the read_json overloads, and values to be written become OrderedJson that the dump
 * functions turn into text. Failures in parsing and reading come back as AppError values, with
 * parser exceptions caught in parse and parse_strict. The error builders share describe, so each
 * message names the value that was found next to what was expected. The read_json overloads assign
 * their output only after the checks pass, so a failed read leaves the caller's value as it was.
 */
#include "core/json.h"

#include <cmath>
#include <set>

#include <fmt/format.h>

#include "core/text.h"

namespace vantrel::json {

namespace {

AppError reader_error(std::string message)
{
    return AppError::other(std::move(message));
}

// Adds ".0" when the text would otherwise look like an integer: 2 becomes "2.0", while 1e+20 stays
// as it is. The finite test keeps "inf" and "nan" from getting the suffix.
std::string float_text(double value)
{
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eE") == std::string::npos && std::isfinite(value))
        text += ".0";
    return text;
}

// Takes the number at 64 bits, checks the range and only then narrows, so 300 for a u8 is an error
// and does not wrap to 44. A float such as 3.0 is an invalid type, not an invalid value.
template<typename T>
Result<void> read_unsigned(const Json& value, T& out, std::string_view expected)
{
    // Has to come first, because is_number_integer is also true for unsigned values and the signed
    // read below would misread those above the int64 maximum.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<T>::max())
            return invalid_value(value, expected);
        out = static_cast<T>(number);
        return {};
    }
    if (value.is_number_integer()) {
        // Values built in code carry non-negative numbers as signed integers; parsed text never does.
        auto number = value.get<std::int64_t>();
        // The sign is tested before the cast: -1 would become the largest uint64 and pass the
        // limit of a u64.
        if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max())
            return invalid_value(value, expected);
        out = static_cast<T>(number);
        return {};
    }
    return invalid_type(value, expected);
}

} // namespace

OrderedJson f32(float value)
{
    if (!std::isfinite(value))
        return nullptr;
    // The shortest decimal that reads back to the same f32, carried as the double of that decimal.
    std::string shortest = fmt::format("{}", value);
    // Widening 0.1f directly would write 0.10000000149011612; going through the text "0.1" writes
    // 0.1.
    return std::strtod(shortest.c_str(), nullptr);
}

OrderedJson f64(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return value;
}

Result<OrderedJson> path(const std::filesystem::path& value)
{
    const std::string& native = value.native();
    // Refused here because dump would replace the bad bytes, and the written path would then name
    // a different file.
    if (!text::is_valid_utf8(native))
        return AppError::other("path contains invalid UTF-8 characters");
    return OrderedJson(native);
}

std::string dump(const OrderedJson& value)
{
    // An indent of -1 means one line, and false leaves non-ASCII characters unescaped. The replace
    // handler matters because the default one throws on invalid UTF-8.
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string dump(const Json& value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string dump_pretty(const OrderedJson& value)
{
    return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Json sorted(const OrderedJson& value)
{
    // nlohmann::json keeps its object keys in a std::map, so a round trip sorts them at every depth.
    return Json::parse(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

Result<Json> parse(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& error) {
        return reader_error(error.what());
    }
}

Result<Json> parse_strict(std::string_view text)
{
    if (!text::is_valid_utf8(text))
        return reader_error("stream did not contain valid UTF-8");
    // The parser skips a leading byte-order mark by itself, so it has to be rejected before
    // parsing.
    if (text.starts_with("\xEF\xBB\xBF"))
        return reader_error("expected value at line 1 column 1");
    // One set of keys per object still open, innermost last. A finished Json object holds one
    // value per key, so repeats can only be noticed during parsing. {"a":{"a":1}} passes because
    // the two keys fall into different sets; {"a":1,"a":2} fails.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    auto callback = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty())
                open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second) {
                duplicate = parsed.get<std::string>();
                // Returning false would merely drop the value and let parsing go on; throwing
                // stops it. Json::exception does not derive from std::runtime_error, so the two
                // handlers below stay distinct.
                throw std::runtime_error("duplicate");
            }
            break;
        default:
            break;
        }
        return true;
    };
    try {
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const Json::exception& error) {
        return reader_error(error.what());
    } catch (const std::runtime_error&) {
        return reader_error(fmt::format("duplicate field `{}`", duplicate));
    }
}

std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
        return fmt::format("string {}", text::debug_quoted(value.get_ref<const std::string&>()));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "value";
    }
}

AppError invalid_type(const Json& value, std::string_view expected)
{
    return reader_error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

AppError invalid_value(const Json& value, std::string_view expected)
{
    return reader_error(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

AppError missing_field(std::string_view key)
{
    return reader_error(fmt::format("missing field `{}`", key));
}

AppError invalid_length(std::size_t length, std::string_view struct_name, std::size_t field_count)
{
    return reader_error(
        fmt::format("invalid length {}, expected struct {} with {} elements", length, struct_name, field_count));
}

// For QualityTier and "slow" the text is: unknown variant `slow`, expected one of `fast`,
// `balanced`, `high`.
AppError unknown_variant(std::string_view text, std::span<const std::string_view> ids)
{
    std::string list;
    for (std::size_t i = 0; i < ids.size(); ++i)
        list += fmt::format("{}`{}`", i == 0 ? "" : ", ", ids[i]);
    return reader_error(fmt::format("unknown variant `{}`, expected one of {}", text, list));
}

// The index is cast straight to the enum by the caller, so ids must be in member order. For
// QualityTier both "high" and {"high": null} give 2.
Result<std::size_t> read_enum_index(
    const Json& value, std::string_view enum_name, std::span<const std::string_view> ids)
{
    const std::string* text = nullptr;
    if (value.is_string()) {
        text = &value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        if (value.size() != 1)
            return invalid_value(value, "map with a single key");
        // Checked before the id, so {"slow": 1} is reported as a wrong type and not as an unknown
        // variant.
        if (!value.begin().value().is_null())
            return invalid_type(value.begin().value(), "unit variant");
        text = &value.begin().key();
    } else {
        return invalid_type(value, fmt::format("enum {}", enum_name));
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == *text)
            return i;
    return unknown_variant(*text, ids);
}

Result<void> read_json(const Json& value, bool& out)
{
    if (!value.is_boolean())
        return invalid_type(value, "a boolean");
    out = value.get<bool>();
    return {};
}

Result<void> read_json(const Json& value, std::uint8_t& out)
{
    return read_unsigned(value, out, "u8");
}

Result<void> read_json(const Json& value, std::uint16_t& out)
{
    return read_unsigned(value, out, "u16");
}

Result<void> read_json(const Json& value, std::uint32_t& out)
{
    return read_unsigned(value, out, "u32");
}

// Every unsigned JSON integer fits, so only negative numbers fail the range check here.
Result<void> read_json(const Json& value, std::uint64_t& out)
{
    return read_unsigned(value, out, "u64");
}

Result<void> read_json(const Json& value, std::int32_t& out)
{
    if (value.is_number_unsigned() || value.is_number_integer()) {
        // long double lets one comparison cover both the signed and the unsigned 64-bit range. The
        // int64 read below runs only after that test, so 2147483647 is stored and 2147483648 is
        // rejected.
        auto number = value.is_number_unsigned() ? static_cast<long double>(value.get<std::uint64_t>())
                                                 : static_cast<long double>(value.get<std::int64_t>());
        if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
            return invalid_value(value, "i32");
        out = static_cast<std::int32_t>(value.get<std::int64_t>());
        return {};
    }
    return invalid_type(value, "i32");
}

// Integers are accepted too: 5 reads as 5.0.
Result<void> read_json(const Json& value, float& out)
{
    if (!value.is_number())
        return invalid_type(value, "f32");
    out = static_cast<float>(value.get<double>());
    return {};
}

Result<void> read_json(const Json& value, double& out)
{
    if (!value.is_number())
        return invalid_type(value, "f64");
    out = value.get<double>();
    return {};
}

Result<void> read_json(const Json& value, std::string& out)
{
    if (!value.is_string())
        return invalid_type(value, "a string");
    out = value.get<std::string>();
    return {};
}

// Counterpart of path(): the string's text becomes the path without checking that such a file
// exists.
Result<void> read_json(const Json& value, std::filesystem::path& out)
{
    if (!value.is_string())
        return invalid_type(value, "path string");
    out = value.get<std::string>();
    return {};
}

} // namespace vantrel::json
