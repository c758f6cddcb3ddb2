/*
 * Keeps one record budget per thread, opened and cleared by the outermost scope, and a separate
 * per-object budget for bitmap bytes.
 */
#include "engine/swf/parse_budget.h"

#include <fmt/format.h>

namespace vantrel::swf::detail {

namespace {

struct Budget {
    bool active { false };
    std::uint64_t used { 0 };
    std::uint64_t limit { 0 };
};

thread_local Budget t_budget;

} // namespace

ParseBudgetScope::ParseBudgetScope(std::uint64_t limit)
{
    if (!t_budget.active) {
        t_budget = { true, 0, limit };
        m_outermost = true;
    }
}

ParseBudgetScope::~ParseBudgetScope()
{
    if (m_outermost)
        t_budget = {};
}

Result<void> charge_records(std::uint64_t count, std::uint64_t size)
{
    if (!t_budget.active)
        return {};
    // Added before the check, so once the limit is passed, further charges normally keep failing
    // until the outermost scope ends.
    t_budget.used += count * size;
    if (t_budget.used > t_budget.limit)
        return AppError::swf_parse(fmt::format("parsed records exceed {} bytes", t_budget.limit));
    return {};
}

bool BitmapBudget::charge(std::uint64_t bytes)
{
    // Keeps m_used at or below m_limit, without which the unsigned subtraction in fits() would
    // wrap.
    if (!fits(bytes))
        return false;
    m_used += bytes;
    return true;
}

} // namespace vantrel::swf::detail
