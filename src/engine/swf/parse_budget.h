#pragma once

#include <cstdint>

#include "core/result.h"

// Internal to the tag parser. A tag stream expands when parsed (a 10-bit edge record becomes a record of tens of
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

} // namespace vantrel::swf::detail
