#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Test helpers that make media with the system's ffmpeg and read what the tests need from it.
namespace vantrel::test {

// Runs "ffmpeg -hide_banner -loglevel error <args>" and gives its standard output; a failed run is a test
// failure (with ffmpeg's error output) and gives nothing.
std::string run_ffmpeg(const std::vector<std::string>& args);
// Runs ffprobe the same way.
std::string run_ffprobe(const std::vector<std::string>& args);
// The stream description "ffmpeg -i <file> -hide_banner" prints on its error output (it names no output, so
// its failing exit is expected).
std::string run_ffmpeg_banner(const std::filesystem::path& file);

// The video (or audio) tags of an FLV file: the tag header byte (frame type and codec, or the sound format) and
// the packet after it.
struct FlvPacket {
    std::uint8_t header { 0 };
    std::vector<std::uint8_t> data;
};
using FlvVideoPacket = FlvPacket;
std::vector<FlvPacket> flv_video_packets(std::span<const std::uint8_t> flv);
std::vector<FlvPacket> flv_audio_packets(std::span<const std::uint8_t> flv);

// PSNR in dB over the R, G and B channels of two RGBA pictures of the same size (infinity when equal).
double rgb_psnr(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> reference);

std::vector<std::uint8_t> to_bytes(const std::string&);

} // namespace vantrel::test
