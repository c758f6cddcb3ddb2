#include "core/swf_info.h"

namespace vantrel {

Result<json::OrderedJson> SwfInfo::to_json() const
{
    json::OrderedJson out = json::OrderedJson::object();
    out["id"] = id;
    out["file_path"] = TRY(json::path(file_path));
    out["file_name"] = file_name;
    out["file_size"] = file_size;
    out["width"] = width;
    out["height"] = height;
    out["fps"] = json::f64(fps);
    out["total_frames"] = total_frames;
    out["version"] = version;
    out["has_audio"] = has_audio;
    out["duration_secs"] = json::f64(duration_secs);
    return out;
}

} // namespace vantrel
