#pragma once

#include "platform/blocking_pool.h"

// The run watchers' threads: the platform's blocking pool without a limit, so a watcher never waits for a free
// thread. Dropping it waits for every watcher handed in so far.
namespace vantrel::service {

class BlockingPool : public platform::BlockingPool {
public:
    BlockingPool()
        : platform::BlockingPool("run watcher")
    {
    }
};

} // namespace vantrel::service
