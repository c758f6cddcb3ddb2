/*
 * Keeps signalling handles to children under tickets; one mutex guards the map, the counter and
 * the closed flag, so a child is either listed in time for close to kill it or killed by add
 * itself.
 */
#include "engine/media/ai_child_set.h"

#include <utility>

namespace vantrel::media {

std::uint64_t AiChildSet::add(platform::ChildSignaller child)
{
    std::lock_guard lock(m_mutex);
    auto ticket = m_next++;
    // The kill comes before the move below, which gives the handle away.
    if (m_closed)
        (void)child.kill();
    m_children.emplace(ticket, std::move(child));
    return ticket;
}

void AiChildSet::remove(std::uint64_t ticket)
{
    std::lock_guard lock(m_mutex);
    m_children.erase(ticket);
}

void AiChildSet::kill_all()
{
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_children)
        (void)entry.second.kill();
}

void AiChildSet::close()
{
    std::lock_guard lock(m_mutex);
    m_closed = true;
    for (const auto& entry : m_children)
        (void)entry.second.kill();
}

std::size_t AiChildSet::size() const
{
    std::lock_guard lock(m_mutex);
    return m_children.size();
}

} // namespace vantrel::media
