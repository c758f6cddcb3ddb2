/*
 * Inflates a deflate stream held in memory into a buffer that grows up to a caller's cap. A small
 * owner class sets up the zlib state, with or without a dictionary, and releases it on every way
 * out. The loop then feeds input and drains output until the stream ends, the input runs out, the
 * cap is reached or damage appears; only a proper end marks the result complete.
 */
#include "engine/media/zlib_inflate.h"

#include <algorithm>
#include <new>

#include <fmt/format.h>
#include <zlib.h>

namespace vantrel::media {

namespace {

// The deflate window: a preset dictionary longer than this only contributes its tail.
constexpr std::size_t ZLIB_WINDOW = 32 * 1024;

// Owns one z_stream. Copying is disabled because two owners would each call inflateEnd on the same
// zlib state. m_primed starts true, so a stream without a dictionary counts as ready.
class Inflater {
public:
    explicit Inflater(std::span<const std::uint8_t> dictionary)
    {
        // Negative window bits select raw deflate, with no zlib header or checksum; in that mode
        // the dictionary can be set before any input.
        m_ok = (dictionary.empty() ? inflateInit(&m_stream) : inflateInit2(&m_stream, -MAX_WBITS)) == Z_OK;
        if (m_ok && !dictionary.empty()) {
            auto const window = dictionary.last(std::min(dictionary.size(), ZLIB_WINDOW));
            m_primed = inflateSetDictionary(&m_stream, window.data(), static_cast<uInt>(window.size())) == Z_OK;
        }
    }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool ok() const { return m_ok && m_primed; }
    z_stream& stream() { return m_stream; }

private:
    z_stream m_stream {};
    bool m_ok { false };
    bool m_primed { true };
};

} // namespace

Result<InflateResult> inflate_zlib(
    std::span<const std::uint8_t> input, std::size_t max_output, const InflateOptions& options)
{
    if (input.empty())
        return AppError::swf_parse("invalid zlib stream: no data");
    Inflater inflater(options.dictionary);
    if (!inflater.ok())
        return AppError::swf_parse("invalid zlib stream: inflateInit failed");
    auto& stream = inflater.stream();
    InflateResult result;
    try {
        // Grow geometrically from a guess, never past the cap.
        std::size_t guess = std::min<std::size_t>(max_output, std::max<std::size_t>(input.size() * 4, 4096));
        result.bytes.resize(guess);
        std::size_t produced = 0;
        std::size_t consumed = 0;
        while (true) {
            if (produced == result.bytes.size()) {
                if (produced >= max_output)
                    break;
                // Doubling happens only up to half the cap, so it cannot overflow. With a cap of
                // 10000, 4096 grows to 8192 and then to 10000.
                std::size_t grown = produced > max_output / 2 ? max_output : std::max<std::size_t>(produced * 2, 4096);
                result.bytes.resize(std::min(grown, max_output));
            }
            // zlib counts in uInt; feed and drain in pieces below 1 GiB.
            std::size_t in_chunk = std::min<std::size_t>(input.size() - consumed, 1u << 30);
            std::size_t out_chunk = std::min<std::size_t>(result.bytes.size() - produced, 1u << 30);
            stream.next_in = const_cast<Bytef*>(input.data() + consumed);
            stream.avail_in = static_cast<uInt>(in_chunk);
            stream.next_out = result.bytes.data() + produced;
            stream.avail_out = static_cast<uInt>(out_chunk);
            int status = inflate(&stream, Z_NO_FLUSH);
            // inflate lowers both avail counts by what it used, so the differences are this
            // round's progress.
            consumed += in_chunk - stream.avail_in;
            produced += out_chunk - stream.avail_out;
            if (status == Z_STREAM_END) {
                result.complete = true;
                break;
            }
            // With the output piece full, the same status only means more room is needed, and the
            // loop goes on.
            if (status == Z_BUF_ERROR && stream.avail_out != 0)
                break; // input ran out before the stream ended
            // Z_NEED_DICT counts as damage because this loop has no dictionary to supply when a
            // stream asks for one.
            bool const damaged
                = status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR;
            // Damage before the first output byte is an error even with KeepsBytes.
            if (damaged && options.damaged == DamagedStream::KeepsBytes && produced > 0)
                break;
            if (damaged)
                return AppError::swf_parse(
                    fmt::format("invalid zlib stream: {}", stream.msg != nullptr ? stream.msg : "corrupt data"));
            // Spare output room shows that zlib holds nothing more to write. With a full buffer it
            // may still have pending bytes, so the loop must run again even without new input.
            if (status == Z_OK && consumed == input.size() && stream.avail_out != 0)
                break; // all input used, stream not finished
        }
        // Drops the unused tail of the buffer, which is longer than the data whenever the guess or
        // the growth overshot.
        result.bytes.resize(produced);
        result.bytes.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return AppError::swf_parse("invalid zlib stream: out of memory");
    }
    return result;
}

} // namespace vantrel::media
