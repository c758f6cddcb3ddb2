#pragma once

namespace vantrel::media {

// FORCE_SOFTWARE_ENCODE: the process-wide switch that keeps every encode on software encoders. Off at start;
// set from AppSettings at start-up and on every save. Readable from any thread; readers take the value current
// when they choose an encoder.
bool force_software_encode();
// Stores the switch; when on, logs "[Encoder] Force software encode enabled".
void set_force_software_encode(bool on);

} // namespace vantrel::media
