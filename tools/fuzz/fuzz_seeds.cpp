// Writes seed inputs for the fuzzers: the shape, bitmap and screen-video inputs of fuzz_entries.h, made by code
// and cut out of the SWF files named on the command line (folders are searched for *.swf).
//   fuzz_seeds <out-dir> [<swf file or folder>...]
// The seeds go to <out-dir>/shape_tessellator, <out-dir>/swf_bitmap and <out-dir>/screen_video.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "engine/media/image_codec.h"
#include "engine/swf/swf_file.h"
#include "engine/swf/swf_tags.h"
#include "support/swf_writer.h"

namespace {

using vantrel::test::Bytes;
namespace fs = std::filesystem;
namespace tag_code = vantrel::swf::tag_code;

// Seeds taken from one movie, per kind, so that no single file dominates a seed folder.
constexpr std::size_t MAX_SEEDS_PER_FILE = 16;
// Larger seeds are dropped whole by SeedFolder::write, not cut.
constexpr std::size_t MAX_SEED_BYTES = 64 * 1024;

// Writes the distinct seeds of one fuzzer into its own folder, numbered in order of arrival.
class SeedFolder {
public:
    SeedFolder(const fs::path& root, const char* name)
        : m_dir(root / name)
    {
        // An existing folder is kept. A new run overwrites files of the same number and leaves the
        // others in place.
        fs::create_directories(m_dir);
    }
    void write(const Bytes& seed)
    {
        // The size test comes first, so an oversized seed never enters m_seen and neither uses up
        // a number nor counts in count().
        if (seed.size() > MAX_SEED_BYTES || !m_seen.insert(seed).second)
            return;
        char name[32];
        // The seed is already in the set here, so the first file is seed-00001.
        std::snprintf(name, sizeof name, "seed-%05zu", m_seen.size());
        std::ofstream(m_dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    }
    std::size_t count() const { return m_seen.size(); }

private:
    fs::path m_dir;
    // Holds the full bytes of the written seeds, so a duplicate is found even when it comes from
    // another movie.
    std::set<Bytes> m_seen;
};

struct Seeds {
    SeedFolder shapes;
    SeedFolder bitmaps;
    SeedFolder screen_video;
};

// Low byte first, as FuzzBytes::u16 reads it. Bits above the sixteenth are lost, so a length must
// be limited before it gets here.
void append_u16(Bytes& out, std::size_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The cast to unsigned keeps the shifts free of sign extension: -100 is 0xFFFFFF9C and is written
// as 9C FF FF FF.
void append_i32(Bytes& out, std::int32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> shift));
}

// Index of `code` in the kind table of a fuzz entry.
int kind_of(std::uint16_t code, std::initializer_list<std::uint16_t> table)
{
    int index = 0;
    for (auto entry : table) {
        if (entry == code)
            return index;
        ++index;
    }
    // Zero is a valid kind, so callers test for >= 0.
    return -1;
}

// The result is one kind byte, 24 bytes of matrix and the payload. The field order must stay the
// one in which shape_tessellator_input reads them.
Bytes shape_seed(int kind, const vantrel::swf::Matrix& matrix, std::span<const std::uint8_t> payload)
{
    Bytes seed { static_cast<std::uint8_t>(kind) };
    for (auto field : { matrix.a, matrix.b, matrix.c, matrix.d, matrix.tx, matrix.ty })
        append_i32(seed, field);
    seed.insert(seed.end(), payload.begin(), payload.end());
    return seed;
}

Bytes bitmap_seed(int kind, std::span<const std::uint8_t> tables, std::span<const std::uint8_t> payload)
{
    Bytes seed { static_cast<std::uint8_t>(kind) };
    // The length field has 16 bits. Cutting the tables to what it can express keeps the payload
    // starting where the reader expects it.
    const auto kept = tables.first(std::min<std::size_t>(tables.size(), 0xFFFF));
    append_u16(seed, kept.size());
    seed.insert(seed.end(), kept.begin(), kept.end());
    seed.insert(seed.end(), payload.begin(), payload.end());
    return seed;
}

// Cuts the shape and bitmap tags out of a tag stream (sprites hold neither).
void seeds_from_tags(std::span<const std::uint8_t> tags, Seeds& seeds)
{
    Bytes jpeg_tables;
    std::size_t shapes = 0, bitmaps = 0;
    std::size_t at = 0;
    // `at` never passes the end, so the unsigned subtraction cannot wrap. A single byte left over
    // ends the loop.
    while (tags.size() - at >= 2) {
        // The upper ten bits are the tag code, the lower six the length. Bytes BF 00 give 0x00BF:
        // code 2 and length 0x3F, which announces a 32-bit length after the header.
        const unsigned header = tags[at] | (tags[at + 1] << 8);
        at += 2;
        const std::uint16_t code = static_cast<std::uint16_t>(header >> 6);
        std::size_t length = header & 0x3F;
        if (length == 0x3F) {
            if (tags.size() - at < 4)
                return;
            // The top byte is widened before its shift, so a value of 0x80 or more does not land
            // in the sign bit of an int.
            length = tags[at] | (tags[at + 1] << 8) | (tags[at + 2] << 16) | (std::size_t { tags[at + 3] } << 24);
            at += 4;
        }
        // Compares with what is left instead of adding to `at`, so a huge length cannot overflow.
        // A truncated tag ends the walk; the seeds cut before it stay.
        if (tags.size() - at < length || code == tag_code::END)
            return;
        const auto payload = tags.subspan(at, length);
        at += length;
        // The tables apply to the DEFINE_BITS tags that follow, and a later JPEG_TABLES tag
        // replaces them.
        if (code == tag_code::JPEG_TABLES)
            jpeg_tables.assign(payload.begin(), payload.end());
        // The position in this list becomes the kind byte, so the order must match SHAPE_TAGS in
        // shape_tessellator_entry.cpp: DEFINE_SHAPE3 gives 2 here, and byte 2 picks it there.
        const int shape_kind = kind_of(code,
            { tag_code::DEFINE_SHAPE, tag_code::DEFINE_SHAPE2, tag_code::DEFINE_SHAPE3, tag_code::DEFINE_SHAPE4,
                tag_code::DEFINE_MORPH_SHAPE, tag_code::DEFINE_MORPH_SHAPE2 });
        // The counter moves for each shape tag found, so duplicates and oversized payloads use up
        // the movie's allowance too.
        if (shape_kind >= 0 && shapes++ < MAX_SEEDS_PER_FILE)
            seeds.shapes.write(shape_seed(shape_kind, {}, payload));
        // The order must match BITMAP_TAGS in swf_bitmap_entry.cpp.
        const int bitmap_kind = kind_of(code,
            { tag_code::DEFINE_BITS, tag_code::DEFINE_BITS_JPEG2, tag_code::DEFINE_BITS_JPEG3,
                tag_code::DEFINE_BITS_JPEG4, tag_code::DEFINE_BITS_LOSSLESS, tag_code::DEFINE_BITS_LOSSLESS2 });
        // Kind 0 is DEFINE_BITS, whose image data relies on the shared JPEG tables. The other
        // kinds get a table length of zero.
        if (bitmap_kind >= 0 && bitmaps++ < MAX_SEEDS_PER_FILE)
            seeds.bitmaps.write(bitmap_seed(bitmap_kind, bitmap_kind == 0 ? jpeg_tables : Bytes {}, payload));
    }
}

// A file that decompress_swf rejects adds no seeds and does not stop the run.
void seeds_from_file(const fs::path& path, Seeds& seeds)
{
    std::ifstream in(path, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (auto swf = vantrel::swf::decompress_swf(file))
        seeds_from_tags(swf->tags, seeds);
}

// Shapes and bitmaps of every kind, written by the test-side SWF writer.
void made_shape_and_bitmap_seeds(Seeds& seeds)
{
    using namespace vantrel::test;
    ShapeOutline curves;
    curves.move_to(0, 0).fill1(1).line_to(2000, 0).curve_to(3000, 1000, 2000, 2000).line_to(0, 2000).line_to(0, 0);
    // Two of its edges cross at (1000, 1000), where the outline has no vertex.
    ShapeOutline crossing;
    crossing.move_to(0, 0).fill0(1).line_to(2000, 2000).line_to(2000, 0).line_to(0, 2000).line_to(0, 0);
    const Rect bounds { 0, 3000, 0, 2000 };

    TagStream stream;
    for (std::uint8_t version = 1; version <= 4; ++version)
        stream.shape(version, version, bounds, { 255, 0, 0, 255 }, curves, version == 3 ? 20 : 0);
    stream.shape(5, 4, bounds, { 0, 0, 255, 128 }, crossing);
    stream.rect_shape(6, 400, 200, { 0, 255, 0, 255 });
    stream.morph_shape(7, { 255, 0, 0, 255 }, { 0, 0, 255, 255 }, curves, ShapeOutline::rectangle(0, 0, 2000, 2000));

    // An 8 × 8 RGBA picture. With i up to 63 the red byte reaches 252 and the green one falls to
    // 192, so neither wraps.
    Bytes rgba;
    for (std::uint32_t i = 0; i < 8 * 8; ++i)
        rgba.insert(rgba.end(), { static_cast<std::uint8_t>(i * 4), static_cast<std::uint8_t>(255 - i), 90, 255 });
    if (auto jpeg = vantrel::media::encode_jpeg(rgba, 8, 8, 80)) {
        stream.define_bits_jpeg2(10, *jpeg);
        // The alpha plane has one byte for each of the 64 pixels.
        stream.define_bits_jpeg3(11, *jpeg, Bytes(8 * 8, 0x80));
    }
    // A DefineBitsJPEG2 tag may carry PNG data as well as JPEG.
    if (auto png = vantrel::media::encode_png(rgba, 8, 8))
        stream.define_bits_jpeg2(12, *png);
    const Bytes mapped { 255, 0, 0, 0, 255, 0, 0, 0, 1, 1, 0, 1, 0, 0 };
    stream.define_bits_lossless(1, 13, 3, 2, 2, mapped, 2);
    // Format 4 holds 15-bit colours, high byte first: 7C00 is red, 03E0 green, 001F blue and 7FFF
    // white. Two pixels fill four bytes, so the rows need no padding.
    stream.define_bits_lossless(1, 14, 4, 2, 2, Bytes { 0x7C, 0x00, 0x03, 0xE0, 0x00, 0x1F, 0x7F, 0xFF });
    // Format 5 here is an unused byte, then red, green and blue for each pixel: one red and one
    // green.
    stream.define_bits_lossless(1, 15, 5, 2, 1, Bytes { 0, 255, 0, 0, 0, 0, 255, 0 });
    // In version 2 the first byte is alpha and the colours are premultiplied, so half-opaque red
    // stores its red as 128.
    stream.define_bits_lossless(2, 16, 5, 2, 1, Bytes { 128, 128, 0, 0, 255, 0, 0, 255 });
    stream.define_bits_lossless(2, 17, 3, 2, 1, Bytes { 255, 0, 0, 255, 0, 0, 0, 0, 0, 1, 0, 0 }, 1);
    stream.end();
    // The made tags take the same path as those of a real movie, which gives them their kind
    // bytes.
    seeds_from_tags(stream.bytes(), seeds);

    // The same outline under scaled, skewed and degenerate placements.
    Bytes payload = TagStream().shape(1, 1, bounds, { 255, 0, 0, 255 }, curves).bytes();
    // Removes the tag header, which has 2 bytes for payloads up to 62 bytes and 6 from 63 on. A
    // 62-byte payload makes 64 bytes in all, and 64 - 2 is not above 62; a 63-byte one makes 69.
    payload.erase(payload.begin(), payload.begin() + (payload.size() - 2 > 62 ? 6 : 2));
    // The first four fields are 16.16 fixed point: 0x140000 is 20.0 and 0x8000 is 0.5. The last
    // matrix collapses the outline to a point. Kind 0 matches the version 1 payload.
    for (const vantrel::swf::Matrix& matrix : { vantrel::swf::Matrix { 0x140000, 0, 0, 0x140000, 100, -100 },
             vantrel::swf::Matrix { 0x10000, 0x8000, -0x8000, 0x10000, 0, 0 },
             vantrel::swf::Matrix { 0, 0, 0, 0, 0, 0 } })
        seeds.shapes.write(shape_seed(0, matrix, payload));
}

Bytes zlib_block(const Bytes& raw)
{
    // compressBound gives room for the worst case. compress then sets `size` to the real length,
    // to which the buffer is trimmed.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

// The deflate data an encoder primed with `prime` emits after a sync flush over it.
Bytes primed_block(const Bytes& prime, const Bytes& raw)
{
    z_stream stream {};
    deflateInit(&stream, 6);
    Bytes out(prime.size() * 2 + raw.size() * 2 + 1024);
    stream.next_in = const_cast<Bytef*>(prime.data());
    stream.avail_in = static_cast<uInt>(prime.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // The sync flush ends the output for `prime` on a byte boundary but keeps the window, so the
    // data for `raw` can refer back into `prime`.
    deflate(&stream, Z_SYNC_FLUSH);
    const std::size_t skipped = out.size() - stream.avail_out;
    stream.next_in = const_cast<Bytef*>(raw.data());
    stream.avail_in = static_cast<uInt>(raw.size());
    deflate(&stream, Z_FINISH);
    const std::size_t end = out.size() - stream.avail_out;
    deflateEnd(&stream);
    // The zlib header is cut off together with the output for `prime`, so the block decodes only
    // with `prime` as history.
    return Bytes(out.begin() + static_cast<std::ptrdiff_t>(skipped), out.begin() + static_cast<std::ptrdiff_t>(end));
}

// One frame of a 24 × 20 picture in 16 × 16 blocks (2 × 2 blocks); `block` gives each block's body.
Bytes screen_frame(bool v2, std::uint8_t frame_flags, const std::function<Bytes(std::size_t, std::size_t)>& block)
{
    constexpr std::size_t width = 24, height = 20, side = 16;
    // The upper four bits of each pair hold the block side as side / 16 - 1, which is 0 here. The
    // lower twelve hold the picture's width and height.
    Bytes frame { 0x00 | (width >> 8), width & 0xFF, 0x00 | (height >> 8), height & 0xFF };
    if (v2)
        frame.push_back(frame_flags);
    for (std::size_t index = 0; index < 4; ++index) {
        // The right column and the second row get what is left over: the blocks are 16 × 16, 8 ×
        // 16, 16 × 4 and 8 × 4, or 256, 128, 64 and 32 pixels.
        const std::size_t w = index % 2 == 0 ? side : width - side;
        const std::size_t h = index / 2 == 0 ? side : height - side;
        const Bytes body = block(index, w * h);
        // Block sizes are big-endian, unlike the little-endian fields that screen_stream puts
        // around the frames. An empty body gives size 0, which marks an unchanged block.
        frame.push_back(static_cast<std::uint8_t>(body.size() >> 8));
        frame.push_back(static_cast<std::uint8_t>(body.size()));
        frame.insert(frame.end(), body.begin(), body.end());
    }
    return frame;
}

Bytes screen_stream(bool v2, const std::vector<Bytes>& frames)
{
    Bytes seed { static_cast<std::uint8_t>(v2 ? 1 : 0) };
    // The stream claims 32 × 32 while the frames state 24 × 20, so the decoder meets two different
    // sizes.
    append_u16(seed, 32);
    append_u16(seed, 32);
    for (const auto& frame : frames) {
        append_u16(seed, frame.size());
        seed.insert(seed.end(), frame.begin(), frame.end());
    }
    return seed;
}

Bytes bgr_pixels(std::size_t pixels, std::uint8_t shade)
{
    Bytes raw;
    for (std::size_t i = 0; i < pixels; ++i)
        raw.insert(raw.end(), { shade, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i) });
    return raw;
}

void made_screen_video_seeds(Seeds& seeds)
{
    auto key = [](std::size_t index, std::size_t pixels) {
        return zlib_block(bgr_pixels(pixels, static_cast<std::uint8_t>(index * 60)));
    };
    // Only block 0 changes, taking the shade of block 3. The others are empty, so this frame needs
    // the picture of the one before it.
    auto unchanged_but_first
        = [&](std::size_t index, std::size_t pixels) { return index == 0 ? key(3, pixels) : Bytes {}; };
    seeds.screen_video.write(
        screen_stream(false, { screen_frame(false, 0, key), screen_frame(false, 0, unchanged_but_first) }));

    auto v2_key = [&](std::size_t index, std::size_t pixels) {
        // Format byte 0: 24-bit colour, the whole block, no priming.
        Bytes body { 0x00 };
        const Bytes raw = zlib_block(bgr_pixels(pixels, static_cast<std::uint8_t>(index * 60)));
        body.insert(body.end(), raw.begin(), raw.end());
        return body;
    };
    auto v2_hybrid = [](std::size_t, std::size_t pixels) {
        Bytes raw;
        for (std::size_t i = 0; i < pixels; ++i) {
            // A set top bit marks a two-byte 15-bit colour, a clear one a 7-bit palette index.
            // Pixel 0 becomes 80 1F, pixel 1 the single byte 01.
            if (i % 3 == 0)
                raw.insert(raw.end(), { static_cast<std::uint8_t>(0x80 | (i & 0x7F)), 0x1F });
            else
                raw.push_back(static_cast<std::uint8_t>(i % 128));
        }
        Bytes body { 2 << 3 };
        const Bytes packed = zlib_block(raw);
        body.insert(body.end(), packed.begin(), packed.end());
        return body;
    };
    auto v2_diff_primed = [&](std::size_t index, std::size_t pixels) {
        const std::size_t width = index % 2 == 0 ? 16 : 8;
        // Must repeat the pixels v2_key gives this block, since the decoder primes its inflater
        // with the block of the key frame.
        const Bytes prime = bgr_pixels(pixels, static_cast<std::uint8_t>(index * 60));
        const Bytes rows = bgr_pixels(width * 2, 7);
        // 0x04 says that only some rows follow and 0x01 that the data is primed. The next two
        // bytes are the first row and the row count, so rows 1 and 2 are sent, which fit even the
        // 4-row blocks.
        Bytes body { 0x04 | 0x01, 1, 2 };
        const Bytes packed = primed_block(prime, rows);
        body.insert(body.end(), packed.begin(), packed.end());
        return body;
    };
    // The key frame must come first, because the primed frame builds on it.
    seeds.screen_video.write(screen_stream(true,
        { screen_frame(true, 0, v2_key), screen_frame(true, 0, v2_diff_primed), screen_frame(true, 0, v2_hybrid) }));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <out-dir> [<swf file or folder>...]\n");
        return 2;
    }
    const fs::path out = argv[1];
    Seeds seeds { { out, "shape_tessellator" }, { out, "swf_bitmap" }, { out, "screen_video" } };
    // The made seeds come before those cut from files, so their numbers do not depend on the
    // command line.
    made_shape_and_bitmap_seeds(seeds);
    made_screen_video_seeds(seeds);
    for (int i = 2; i < argc; ++i) {
        const fs::path source = argv[i];
        // A path that is no folder is read whatever its extension; the folder search takes only
        // names ending in exactly ".swf".
        if (!fs::is_directory(source)) {
            seeds_from_file(source, seeds);
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(source))
            if (entry.is_regular_file() && entry.path().extension() == ".swf")
                seeds_from_file(entry.path(), seeds);
    }
    std::printf("%zu shape, %zu bitmap and %zu screen-video seeds in %s\n", seeds.shapes.count(), seeds.bitmaps.count(),
        seeds.screen_video.count(), out.c_str());
    return 0;
}
