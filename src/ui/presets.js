// Conversion presets, social platforms and the format picker's catalogue: VEL_PRESETS, VEL_SOCIAL_PRESETS,
// VEL_FORMAT_PICKER (frozen globals read by app.js).
"use strict";
