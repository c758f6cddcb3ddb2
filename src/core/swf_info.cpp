/*
 * Converts a file record to and from JSON through one field table that both directions share, so a
 * field added to the struct is neither read nor written until it gets a row here.
 */
#include "core/swf_info.h"

namespace vantrel {

namespace {

using json::Required;
using S = SwfInfo;
// The array's length is deduced from the rows, so a new one needs no count changed.
constexpr std::array FIELDS = {
    JSON_FIELD(S, id, Required::Yes),
    JSON_FIELD(S, file_path, Required::Yes),
    JSON_FIELD(S, file_name, Required::Yes),
    JSON_FIELD(S, file_size, Required::Yes),
    JSON_FIELD(S, width, Required::Yes),
    JSON_FIELD(S, height, Required::Yes),
    JSON_FIELD(S, fps, Required::Yes),
    JSON_FIELD(S, total_frames, Required::Yes),
    JSON_FIELD(S, version, Required::Yes),
    JSON_FIELD(S, has_audio, Required::Yes),
    JSON_FIELD(S, duration_secs, Required::Yes),
};

} // namespace

Result<SwfInfo> SwfInfo::from_json(const json::Json& value)
{
    return json::read_record(value, "SwfInfo", FIELDS, FIELDS.size());
}

Result<json::OrderedJson> SwfInfo::to_json() const
{
    return json::write_record(*this, FIELDS);
}

} // namespace vantrel
