/*
 * Makes random UUIDs with libuuid, as lower-case text.
 */
#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace vantrel::platform {

std::string new_uuid_v4()
{
    uuid_t bytes;
    uuid_generate_random(bytes);
    // 36 characters and the terminating NUL.
    char text[37];
    uuid_unparse_lower(bytes, text);
    return text;
}

} // namespace vantrel::platform
