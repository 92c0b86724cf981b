#pragma once
// Unbounded lock-free multi-producer, multi-consumer queues with a count of waiting items, which
// producers read to cap the queue themselves. Items of one producer come out in the order it
// pushed them. ext::AsyncDataQueue is polled with try_dequeue; ext::AsyncDataQueueInfinite adds a
// lightweight semaphore so that takers can wait for an item.
#include <concurrentqueue/blockingconcurrentqueue.h>
#include <concurrentqueue/concurrentqueue.h>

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

// The count is the queue's own: the blocking queue's semaphore counts the items not yet claimed,
// the plain queue the items each producer has added and not yet given up. A second count kept
// beside it would cost two more contended atomic operations per item.
template <typename T, typename QUEUE> class CountedQueue
{
protected:
    QUEUE _queue;

public:
    // Appends the item; when the queue cannot grow the item is dropped (false) and nothing changes.
    bool Push(T item) { return _queue.enqueue(std::move(item)); }
    bool try_dequeue(T& item) { return _queue.try_dequeue(item); }
    // The items pushed and not yet taken: exact while no push or take is under way, and never
    // below zero while they are.
    uint32_t GetSize() const { return uint32_t(_queue.size_approx()); }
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
        return this->_queue.wait_dequeue_timed(item, timeout_us);
    }
};
} // namespace ext
