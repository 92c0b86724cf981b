#pragma once
// Unbounded lock-free multi-producer, multi-consumer queues with a count of waiting items, which
// producers read to cap the queue themselves. Items of one producer come out in the order it
// pushed them. ext::AsyncDataQueue is polled with try_dequeue; ext::AsyncDataQueueInfinite adds a
// lightweight semaphore so that takers can wait for an item.
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace ext
{
namespace _details
{
template <uint32_t BLOCK> struct QueueTraits : moodycamel::ConcurrentQueueDefaultTraits
{
    static const size_t BLOCK_SIZE = BLOCK;
};

template <typename T, typename QUEUE> class CountedQueue
{
protected:
    QUEUE _queue;
    std::atomic<uint32_t> _waiting{0};

public:
    // Appends the item and counts it; when the queue cannot grow the item is dropped (false) and
    // nothing changes.
    bool Push(T item)
    {
        _waiting.fetch_add(1); // counted first, so the count never runs below the items taken
        if(_queue.enqueue(std::move(item)))
            return true;
        _waiting.fetch_sub(1);
        return false;
    }
    bool try_dequeue(T& item)
    {
        if(!_queue.try_dequeue(item))
            return false;
        _waiting.fetch_sub(1);
        return true;
    }
    uint32_t GetSize() const { return _waiting.load(); }
};
} // namespace _details

template <typename T, uint32_t BLOCK_SIZE = 32>
class AsyncDataQueue
    : public _details::CountedQueue<T, moodycamel::ConcurrentQueue<T, _details::QueueTraits<BLOCK_SIZE>>>
{
};

template <typename T, uint32_t BLOCK_SIZE = 32>
class AsyncDataQueueInfinite
    : public _details::CountedQueue<T,
                                    moodycamel::BlockingConcurrentQueue<T, _details::QueueTraits<BLOCK_SIZE>>>
{
public:
    // Waits at most timeout_us microseconds for an item and takes it; false on time-out.
    bool wait_dequeue_timed(T& item, int64_t timeout_us)
    {
        if(!this->_queue.wait_dequeue_timed(item, timeout_us))
            return false;
        this->_waiting.fetch_sub(1);
        return true;
    }
};
} // namespace ext
