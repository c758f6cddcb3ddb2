#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// Channels between threads: a bounded many-to-one queue and a one-shot reply slot. Both are thread-safe;
// every wait takes a deadline (time_point::max() waits without one). A channel closes when the other side
// has gone: the receiver sees the end once every sender has been dropped and the queue is empty, a sender
// sees Closed once the receiver has been dropped.
namespace vantrel {

using ChannelClock = std::chrono::steady_clock;

enum class SendOutcome { Sent, Closed, TimedOut };

namespace detail {

template<typename T>
struct QueueState {
    explicit QueueState(std::size_t capacity)
        : capacity(capacity)
    {
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<T> items;
    std::size_t capacity;
    std::size_t senders { 1 };
    bool receiver_alive { true };
};

} // namespace detail

template<typename T>
class ChannelReceiver;

// The sending end; copies feed the same receiver.
template<typename T>
class ChannelSender {
public:
    ChannelSender(const ChannelSender& other)
        : m_state(other.m_state)
    {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }
    ChannelSender(ChannelSender&& other) noexcept
        : m_state(std::move(other.m_state))
    {
    }
    ChannelSender& operator=(ChannelSender other) noexcept
    {
        std::swap(m_state, other.m_state);
        return *this;
    }
    ~ChannelSender()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        if (--m_state->senders == 0)
            m_state->changed.notify_all();
    }

    // Queues the item, waiting while the queue is full, until the deadline. The item is dropped unless Sent.
    SendOutcome send(T item, ChannelClock::time_point deadline)
    {
        std::unique_lock lock(m_state->mutex);
        auto has_room = [&] { return !m_state->receiver_alive || m_state->items.size() < m_state->capacity; };
        if (!wait_until(lock, deadline, has_room))
            return SendOutcome::TimedOut;
        if (!m_state->receiver_alive)
            return SendOutcome::Closed;
        m_state->items.push_back(std::move(item));
        m_state->changed.notify_all();
        return SendOutcome::Sent;
    }

private:
    template<typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);

    explicit ChannelSender(std::shared_ptr<detail::QueueState<T>> state)
        : m_state(std::move(state))
    {
    }

    template<typename Ready>
    bool wait_until(std::unique_lock<std::mutex>& lock, ChannelClock::time_point deadline, Ready ready)
    {
        if (deadline == ChannelClock::time_point::max()) {
            m_state->changed.wait(lock, ready);
            return true;
        }
        return m_state->changed.wait_until(lock, deadline, ready);
    }

    std::shared_ptr<detail::QueueState<T>> m_state;
};

// The receiving end. Move-only; dropping it drops the queued items and closes the channel.
template<typename T>
class ChannelReceiver {
public:
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) noexcept = delete;
    ChannelReceiver(const ChannelReceiver&) = delete;
    ChannelReceiver& operator=(const ChannelReceiver&) = delete;
    ~ChannelReceiver()
    {
        if (!m_state)
            return;
        std::deque<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            dropped.swap(m_state->items);
            m_state->changed.notify_all();
        }
    }

    // The next item in arrival order; nullopt once every sender has gone and the queue is empty.
    std::optional<T> receive()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait(lock, [&] { return !m_state->items.empty() || m_state->senders == 0; });
        if (m_state->items.empty())
            return std::nullopt;
        T item = std::move(m_state->items.front());
        m_state->items.pop_front();
        m_state->changed.notify_all();
        return item;
    }

private:
    template<typename U>
    friend std::pair<ChannelSender<U>, ChannelReceiver<U>> make_channel(std::size_t capacity);

    explicit ChannelReceiver(std::shared_ptr<detail::QueueState<T>> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<detail::QueueState<T>> m_state;
};

// A channel that holds at most `capacity` waiting items (at least 1).
template<typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(std::size_t capacity)
{
    auto state = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
    return { ChannelSender<T>(state), ChannelReceiver<T>(state) };
}

namespace detail {

template<typename T>
struct ReplyState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    bool sender_alive { true };
    bool receiver_alive { true };
};

} // namespace detail

template<typename T>
class ReplyReceiver;

// The answering end of a one-shot reply. Move-only; dropped without a reply, it closes the slot.
template<typename T>
class ReplySender {
public:
    ReplySender(ReplySender&& other) noexcept
        : m_state(std::move(other.m_state))
    {
    }
    ReplySender& operator=(ReplySender&&) = delete;
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { close(); }

    // Delivers the reply; discarded when the requester has gone. Only the first reply counts.
    void send(T value)
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->receiver_alive && !m_state->value)
                m_state->value.emplace(std::move(value));
        }
        close();
    }
    // True when nobody waits for the reply any more.
    bool abandoned() const
    {
        if (!m_state)
            return true;
        std::lock_guard lock(m_state->mutex);
        return !m_state->receiver_alive;
    }

private:
    template<typename U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();

    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state)
        : m_state(std::move(state))
    {
    }

    void close()
    {
        if (!m_state)
            return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->sender_alive = false;
            m_state->changed.notify_all();
        }
        m_state.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> m_state;
};

enum class ReplyOutcome { Received, Closed, TimedOut };

// The waiting end of a one-shot reply. Move-only; dropping it tells the sender nobody waits any more.
template<typename T>
class ReplyReceiver {
public:
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver& operator=(ReplyReceiver&&) = delete;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver()
    {
        if (!m_state)
            return;
        std::lock_guard lock(m_state->mutex);
        m_state->receiver_alive = false;
    }

    // Waits until the reply arrives, the sender is dropped without one, or the deadline passes; on Received
    // the reply is in `out`.
    ReplyOutcome wait(ChannelClock::time_point deadline, std::optional<T>& out)
    {
        std::unique_lock lock(m_state->mutex);
        auto ready = [&] { return m_state->value.has_value() || !m_state->sender_alive; };
        if (deadline == ChannelClock::time_point::max())
            m_state->changed.wait(lock, ready);
        else if (!m_state->changed.wait_until(lock, deadline, ready))
            return ReplyOutcome::TimedOut;
        if (!m_state->value)
            return ReplyOutcome::Closed;
        out = std::move(m_state->value);
        m_state->value.reset();
        return ReplyOutcome::Received;
    }

private:
    template<typename U>
    friend std::pair<ReplySender<U>, ReplyReceiver<U>> make_reply();

    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state)
        : m_state(std::move(state))
    {
    }

    std::shared_ptr<detail::ReplyState<T>> m_state;
};

template<typename T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply()
{
    auto state = std::make_shared<detail::ReplyState<T>>();
    return { ReplySender<T>(state), ReplyReceiver<T>(state) };
}

} // namespace vantrel
