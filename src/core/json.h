#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/result.h"

// The one JSON layer of the program.
//
// Writing: records are written as OrderedJson with every key present, in field order; an absent optional is
// null, a non-finite float is null, an f32 is written in its shortest f32 form, a float always carries a
// fraction or exponent. Reading: strict readers over parsed values. Keys that name no field are ignored,
// missing fields take their defaults, null is accepted only for optionals, integers must be JSON integers in
// range, and records also read from the array form with the values in field order. Reader errors are
// AppError::Other with serde-style texts ("missing field `quality`", "invalid type: null, expected a string").
namespace vantrel::json {

using Json = nlohmann::json; // parsed values; object keys iterate in ascending byte order
using OrderedJson = nlohmann::ordered_json; // written records; keys in insertion (field) order

// ---- Writing ----

OrderedJson f32(float);
OrderedJson f64(double);
// A path as UTF-8 text; fails with "path contains invalid UTF-8 characters".
Result<OrderedJson> path(const std::filesystem::path&);
// Compact text; invalid UTF-8 in plain strings is replaced with U+FFFD.
std::string dump(const OrderedJson&);
std::string dump(const Json&);
// Two-space pretty form (arrays one element per line, "[]" when empty), no trailing line break.
std::string dump_pretty(const OrderedJson&);
// The same value with every object's keys sorted by byte value.
Json sorted(const OrderedJson&);

// The value itself, or null when absent.
template<typename T>
OrderedJson nullable(const std::optional<T>& value)
{
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

template<typename T, typename Writer>
OrderedJson optional(const std::optional<T>& value, Writer&& writer)
{
    return value ? OrderedJson(writer(*value)) : OrderedJson(nullptr);
}

// ---- Parsing text ----

// Parses JSON text; the error is AppError::Other with the parser's message.
Result<Json> parse(std::string_view text);
// Parses a whole file's text strictly: valid UTF-8, no byte-order mark, no key twice in one object, only
// white space after the value.
Result<Json> parse_strict(std::string_view text);

// ---- Reading values ----

// The serde-style description of a JSON value in an error ("integer `-1`", "string \"x\"", "null").
std::string describe(const Json&);
AppError invalid_type(const Json&, std::string_view expected);
AppError invalid_value(const Json&, std::string_view expected);
AppError missing_field(std::string_view key);

Result<void> read_json(const Json&, bool&);
Result<void> read_json(const Json&, std::uint8_t&);
Result<void> read_json(const Json&, std::uint16_t&);
Result<void> read_json(const Json&, std::uint32_t&);
Result<void> read_json(const Json&, std::uint64_t&);
Result<void> read_json(const Json&, std::int32_t&);
Result<void> read_json(const Json&, float&);
Result<void> read_json(const Json&, double&);
Result<void> read_json(const Json&, std::string&);
Result<void> read_json(const Json&, std::filesystem::path&);

// Declared ahead so the templates below find them (reading calls nest: optional<Record>, vector<Enum>, …).
template<typename E>
struct EnumIds;
template<typename E>
concept JsonEnum = std::is_enum_v<E> && requires
{
    EnumIds<E>::ids;
};
template<JsonEnum E>
Result<void> read_json(const Json&, E&);
template<typename T>
concept JsonRecord = requires(const Json& j)
{
    {
        T::from_json(j)
        } -> std::same_as<Result<T>>;
};
template<JsonRecord T>
Result<void> read_json(const Json&, T&);
template<typename T>
Result<void> read_json(const Json&, std::optional<T>&);
template<typename T>
Result<void> read_json(const Json&, std::vector<T>&);

template<typename T>
Result<void> read_json(const Json& value, std::optional<T>& out)
{
    if (value.is_null()) {
        out.reset();
        return {};
    }
    T inner {};
    TRY(read_json(value, inner));
    out = std::move(inner);
    return {};
}

template<typename T>
Result<void> read_json(const Json& value, std::vector<T>& out)
{
    if (!value.is_array())
        return invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.size());
    for (const auto& element : value) {
        T item {};
        TRY(read_json(element, item));
        items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
}

// ---- Enums ----
//
// An enum takes part by specialising EnumIds with its type name and its ids in member order:
//   template<> struct EnumIds<OutputFormat> { static constexpr std::string_view name = "OutputFormat";
//                                             static constexpr std::array ids = { std::string_view("mp4"), … }; };
template<JsonEnum E>
constexpr std::string_view id_of(E value)
{
    return EnumIds<E>::ids[static_cast<std::size_t>(value)];
}

template<JsonEnum E>
constexpr std::optional<E> from_id(std::string_view id)
{
    for (std::size_t i = 0; i < EnumIds<E>::ids.size(); ++i)
        if (EnumIds<E>::ids[i] == id)
            return static_cast<E>(i);
    return std::nullopt;
}

AppError unknown_variant(std::string_view text, std::span<const std::string_view> ids);
// Reads an enum id: a string equal to one id, or a one-key object {id: null}; returns the index.
Result<std::size_t> read_enum_index(const Json&, std::string_view enum_name, std::span<const std::string_view> ids);

template<JsonEnum E>
Result<void> read_json(const Json& value, E& out)
{
    out = static_cast<E>(TRY(read_enum_index(value, EnumIds<E>::name, EnumIds<E>::ids)));
    return {};
}

template<JsonEnum E>
OrderedJson write_enum(E value)
{
    return OrderedJson(std::string(id_of(value)));
}

// ---- Writing values ----

namespace detail {
template<typename>
inline constexpr bool IS_OPTIONAL = false;
template<typename T>
inline constexpr bool IS_OPTIONAL<std::optional<T>> = true;
template<typename>
inline constexpr bool IS_VECTOR = false;
template<typename T>
inline constexpr bool IS_VECTOR<std::vector<T>> = true;
} // namespace detail

// A value as the writing rules above have it: floats through f32/f64, paths through path(), enums by id, an
// absent optional as null, a vector as an array, a record through its to_json. Fails only on a path.
template<typename T>
Result<OrderedJson> write_json(const T& value)
{
    if constexpr (std::is_same_v<T, float>) {
        return f32(value);
    } else if constexpr (std::is_same_v<T, double>) {
        return f64(value);
    } else if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return path(value);
    } else if constexpr (JsonEnum<T>) {
        return write_enum(value);
    } else if constexpr (detail::IS_OPTIONAL<T>) {
        if (!value)
            return OrderedJson(nullptr);
        return write_json(*value);
    } else if constexpr (detail::IS_VECTOR<T>) {
        OrderedJson out = OrderedJson::array();
        for (const auto& element : value)
            out.push_back(TRY(write_json(element)));
        return out;
    } else if constexpr (requires { value.to_json(); }) {
        return Result<OrderedJson>(value.to_json());
    } else {
        static_assert(std::is_arithmetic_v<T> || std::is_same_v<T, std::string>, "no JSON form for this type");
        return OrderedJson(value);
    }
}

// ---- Records ----
//
// A record's fields are one table, in JSON key order, that both its reader and its writer walk.

template<typename Record>
struct Field {
    std::string_view key;
    bool required;
    Result<void> (*read)(Record&, const Json&);
    Result<OrderedJson> (*write)(const Record&);
};

namespace detail {
template<typename>
struct MemberPointer;
template<typename R, typename T>
struct MemberPointer<T R::*> {
    using Record = R;
    using Value = T;
};
template<auto Member>
using RecordOf = typename MemberPointer<decltype(Member)>::Record;

template<auto Member>
Result<void> read_member(RecordOf<Member>& record, const Json& value)
{
    return read_json(value, record.*Member);
}
template<auto Member>
Result<OrderedJson> write_member(const RecordOf<Member>& record)
{
    return write_json(record.*Member);
}
template<auto Member, auto Read>
Result<void> read_member_with(RecordOf<Member>& record, const Json& value)
{
    return Read(value, record.*Member);
}
template<auto Member, auto Write>
Result<OrderedJson> write_member_with(const RecordOf<Member>& record)
{
    return Write(record.*Member);
}
} // namespace detail

enum class Required : bool { No, Yes };

// A field read with read_json and written with write_json: field<&GpuInfo::device_id>("deviceId", Required::Yes).
template<auto Member>
constexpr Field<detail::RecordOf<Member>> field(std::string_view key, Required required)
{
    return { key, required == Required::Yes, &detail::read_member<Member>, &detail::write_member<Member> };
}

// A field with a form of its own: `Read(const Json&, Value&) -> Result<void>`, `Write(const Value&) ->
// Result<OrderedJson>`.
template<auto Member, auto Read, auto Write>
constexpr Field<detail::RecordOf<Member>> field(std::string_view key, Required required)
{
    return { key, required == Required::Yes, &detail::read_member_with<Member, Read>,
        &detail::write_member_with<Member, Write> };
}

// A field whose JSON key is the member's name: JSON_FIELD(CropConfig, x, Required::Yes).
#define JSON_FIELD(Record, member, required) ::vantrel::json::field<&Record::member>(#member, required)

AppError invalid_length(std::size_t length, std::string_view struct_name, std::size_t field_count);

// Reads `record` (holding the defaults) from an object or the array form.
// Object: keys in ascending order, unknown keys skipped, then required fields checked in field order.
// Array: at least `min_array_length` and at most fields.size() values, in field order.
template<typename Record>
Result<void> read_record(const Json& value, std::string_view struct_name, std::span<const Field<Record>> fields,
    std::size_t min_array_length, Record& record)
{
    if (value.is_object()) {
        std::vector<bool> seen(fields.size(), false);
        for (auto it = value.begin(); it != value.end(); ++it) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key == it.key()) {
                    TRY(fields[i].read(record, it.value()));
                    seen[i] = true;
                    break;
                }
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i])
                return missing_field(fields[i].key);
        return {};
    }
    if (value.is_array()) {
        if (value.size() < min_array_length || value.size() > fields.size())
            return invalid_length(value.size(), struct_name, fields.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            TRY(fields[i].read(record, value[i]));
        return {};
    }
    return invalid_type(value, fmt::format("struct {}", struct_name));
}

template<typename Record, std::size_t N>
Result<void> read_record(const Json& value, std::string_view struct_name, const std::array<Field<Record>, N>& fields,
    std::size_t min_array_length, Record& record)
{
    return read_record<Record>(value, struct_name, std::span<const Field<Record>>(fields), min_array_length, record);
}

// A record read from its defaults, as above.
template<typename Record, std::size_t N>
Result<Record> read_record(const Json& value, std::string_view struct_name, const std::array<Field<Record>, N>& fields,
    std::size_t min_array_length)
{
    Record record {};
    TRY(read_record(value, struct_name, fields, min_array_length, record));
    return record;
}

// Every field in table order.
template<typename Record, std::size_t N>
Result<OrderedJson> write_record(const Record& record, const std::array<Field<Record>, N>& fields)
{
    OrderedJson out = OrderedJson::object();
    for (const auto& field : fields)
        out[std::string(field.key)] = TRY(field.write(record));
    return out;
}

// Reads a record type that provides `static Result<T> from_json(const Json&)`.
template<JsonRecord T>
Result<void> read_json(const Json& value, T& out)
{
    out = TRY(T::from_json(value));
    return {};
}

} // namespace vantrel::json
