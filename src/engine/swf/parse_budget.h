#pragma once

#include <cstdint>

#include "core/result.h"

// Internal to the parsers. A tag stream expands when parsed (a 10-bit edge record becomes a record of tens of
// bytes), so a small, highly compressible file could otherwise fill all memory with records. Each parse on a
// thread charges what it builds to one budget.
namespace vantrel::swf::detail {

inline constexpr std::uint64_t MAX_PARSED_RECORD_BYTES = 512ull * 1024 * 1024;

// Opens the budget for the outermost parse on this thread; nested scopes share it (and ignore `limit`).
class ParseBudgetScope {
public:
    explicit ParseBudgetScope(std::uint64_t limit = MAX_PARSED_RECORD_BYTES);
    ~ParseBudgetScope();
    ParseBudgetScope(const ParseBudgetScope&) = delete;
    ParseBudgetScope& operator=(const ParseBudgetScope&) = delete;

private:
    bool m_outermost { false };
};

// Charges `count` records of `size` bytes; fails once the parse has built more than the limit.
Result<void> charge_records(std::uint64_t count, std::uint64_t size);

// A bitmap tag of a few bytes may declare an image of hundreds of MiB (a placeholder of the declared size), so
// the decoded pixels one movie keeps are bounded as a whole; a bitmap that would pass the limit is left out.
inline constexpr std::uint64_t MAX_DECODED_BITMAP_BYTES = 1024ull * 1024 * 1024;

class BitmapBudget {
public:
    explicit BitmapBudget(std::uint64_t limit = MAX_DECODED_BITMAP_BYTES)
        : m_limit(limit)
    {
    }

    bool fits(std::uint64_t bytes) const { return bytes <= m_limit - m_used; }
    // Counts bytes that fit(); false (and nothing counted) for bytes that do not.
    bool charge(std::uint64_t bytes);
    std::uint64_t limit() const { return m_limit; }
    std::uint64_t used() const { return m_used; }

private:
    std::uint64_t m_limit { MAX_DECODED_BITMAP_BYTES };
    std::uint64_t m_used { 0 };
};

} // namespace vantrel::swf::detail
