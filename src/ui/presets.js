// Conversion presets, social platforms and the format picker's catalogue (frozen).

const freezeDeep = (value) => {
  if (value && typeof value === "object") {
    for (const key of Object.keys(value)) freezeDeep(value[key]);
    Object.freeze(value);
  }
  return value;
};

// Keys a preset does not name are left as they are when it is applied.
export const VEL_PRESETS = freezeDeep({
  compatible: { goal: "format_convert", format: "mp4", resolution: "original", fps: "original", quality: 80, codec: "h264" },
  high_quality: { goal: "format_convert", format: "mp4", resolution: "original", fps: "original", quality: 90, codec: "h264" },
  small_size: {
    goal: "compress",
    format: "mp4",
    resolution: "original",
    fps: "original",
    quality: 55,
    codec: "hevc",
    compressTier: "max_compress",
  },
  phone: { goal: "device_adapt", format: "mp4", resolution: "1280x720", fps: "30", quality: 80, codec: "h264" },
  social: { goal: "device_adapt", format: "mp4", resolution: "1920x1080", fps: "30", quality: 80, codec: "h264" },
  custom: { goal: "custom" },
});

// The platforms of the social preset.
export const VEL_SOCIAL_PRESETS = freezeDeep({
  youtube: { format: "mp4", resolution: "1920x1080", fps: "30", quality: 80, codec: "h264" },
  tiktok: { format: "mp4", resolution: "custom", width: 1080, height: 1920, fps: "30", quality: 75, codec: "h264" },
  instagram: { format: "mp4", resolution: "custom", width: 1080, height: 1080, fps: "30", quality: 75, codec: "h264" },
});

const preset = (id, labelKey, width, height) => ({
  id,
  labelKey,
  detail: width ? width + " × " + height : "Auto",
  width: width || null,
  height: height || null,
});
const VIDEO_PRESETS = [
  preset("original", "fmtPicker.sameAsSource"),
  preset("4k", "fmtPicker.4k", 3840, 2160),
  preset("1080p", "fmtPicker.1080p", 1920, 1080),
  preset("720p", "fmtPicker.720p", 1280, 720),
  preset("480p", "fmtPicker.480p", 854, 480),
];
const AUDIO_PRESETS = [preset("default", "fmtPicker.audioDefault")];
const IMAGE_PRESETS = [
  preset("original", "fmtPicker.sameAsSource"),
  preset("1080p", "fmtPicker.1080p", 1920, 1080),
  preset("720p", "fmtPicker.720p", 1280, 720),
];
const item = (id, label, format, codec, presets) => ({ id, label, format, codec, presets });

// The per-file format picker: one list per tab; every item of a list shares its presets.
export const VEL_FORMAT_PICKER = freezeDeep({
  video: [
    item("mp4", "MP4", "mp4", "h264", VIDEO_PRESETS),
    item("hevc_mp4", "HEVC MP4", "mp4", "hevc", VIDEO_PRESETS),
    item("mov", "MOV", "mov", null, VIDEO_PRESETS),
    item("mkv", "MKV", "mkv", null, VIDEO_PRESETS),
    item("hevc_mkv", "HEVC MKV", "mkv", "hevc", VIDEO_PRESETS),
    item("avi", "AVI", "avi", null, VIDEO_PRESETS),
    item("webm", "WebM", "webm", null, VIDEO_PRESETS),
    item("flv", "FLV", "flv", null, VIDEO_PRESETS),
    item("wmv", "WMV", "wmv", null, VIDEO_PRESETS),
    item("mpeg", "MPEG", "mpeg", null, VIDEO_PRESETS),
    item("3gp", "3GP", "3gp", null, VIDEO_PRESETS),
    item("gif", "GIF", "gif", null, VIDEO_PRESETS),
  ],
  audio: [
    item("mp3", "MP3", "mp3", null, AUDIO_PRESETS),
    item("aac", "AAC", "aac", null, AUDIO_PRESETS),
    item("m4a", "M4A", "m4a", null, AUDIO_PRESETS),
    item("flac", "FLAC", "flac", null, AUDIO_PRESETS),
    item("wav", "WAV", "wav", null, AUDIO_PRESETS),
  ],
  image: [
    item("png_seq", "PNG", "png_seq", null, IMAGE_PRESETS),
    item("jpg_seq", "JPG", "jpg_seq", null, IMAGE_PRESETS),
    item("bmp_seq", "BMP", "bmp_seq", null, IMAGE_PRESETS),
    item("tiff_seq", "TIFF", "tiff_seq", null, IMAGE_PRESETS),
  ],
});
