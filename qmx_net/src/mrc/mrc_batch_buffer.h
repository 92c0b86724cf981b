#pragma once
// jxq::ConcurrentUnorderedBatchBuffer<T>: owned items waiting to be taken in batches. Items go in
// at the end; a fetch takes the last n (the newest, and a batch stashed back after a failure), in
// their order, so what failed is tried again first.
//
// Threads: any number at once; the mutex is held only while items move in or out.
// On failure: nothing fails; null items and empty batches are ignored.
#include <memory>
#include <mutex>
#include <vector>

namespace jxq
{
template <typename T> class ConcurrentUnorderedBatchBuffer
{
public:
    using Batch = std::vector<std::unique_ptr<T>>;

    void stash(std::unique_ptr<T> item)
    {
        if(!item)
            return;
        std::lock_guard<std::mutex> hold(_lock);
        _items.push_back(std::move(item));
    }
    void stash(Batch&& batch)
    {
        if(batch.empty())
            return;
        std::lock_guard<std::mutex> hold(_lock);
        if(_items.empty())
            _items = std::move(batch);
        else
            for(std::unique_ptr<T>& item : batch)
                _items.push_back(std::move(item));
        batch.clear();
    }
    Batch fetch(size_t n)
    {
        std::lock_guard<std::mutex> hold(_lock);
        Batch out;
        if(_items.size() <= n)
            out.swap(_items);
        else
        {
            const auto from = _items.end() - std::ptrdiff_t(n);
            out.assign(std::make_move_iterator(from), std::make_move_iterator(_items.end()));
            _items.erase(from, _items.end());
        }
        return out;
    }
    size_t size() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _items.size();
    }

private:
    mutable std::mutex _lock;
    Batch _items;
};
} // namespace jxq
