#include "qmx_vyra/src/nodes/user_call_counter.h"

#include <linux/membarrier.h>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace osn
{
namespace
{
// A refused call stays counted in for the few instructions between its two writes.
constexpr int RAISE_READS = 4;

long Membarrier(int command) { return ::syscall(__NR_membarrier, command, 0, 0); }

// Registered once for the process; false where the kernel lacks it or refuses it.
bool AsymmetricFenceAvailable()
{
    static const bool available = Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return available;
}

// The owned-slot indices of the live threads: taken on a thread's first counted call, given back
// when it ends, when its slots are all at zero again. The mutex orders one owner's last writes
// before the next owner's first.
class ThreadIndices
{
public:
    int Take()
    {
        std::lock_guard<std::mutex> hold(_lock);
        if(!_free.empty())
        {
            const int index = _free.back();
            _free.pop_back();
            return index;
        }
        return _next < int(UserCallCounter::OWNED_SLOTS) ? _next++ : -1;
    }
    void Give(int index)
    {
        std::lock_guard<std::mutex> hold(_lock);
        _free.push_back(index);
    }

    // Never destroyed: threads may end after the process's statics.
    static ThreadIndices& Get()
    {
        static ThreadIndices* indices = new ThreadIndices;
        return *indices;
    }

private:
    std::mutex _lock;
    std::vector<int> _free;
    int _next = 0;
};

struct ThreadIndex
{
    int index = ThreadIndices::Get().Take();
    ~ThreadIndex()
    {
        if(index >= 0)
            ThreadIndices::Get().Give(index);
    }
};
} // namespace

UserCallCounter::UserCallCounter(bool asymmetric) : _asymmetric(asymmetric && AsymmetricFenceAvailable()) {}

int UserCallCounter::_ThreadIndex() const
{
    if(!_asymmetric)
        return -1;
    thread_local const ThreadIndex own;
    return own.index;
}

uint32_t UserCallCounter::_SharedIndex()
{
    static std::atomic<uint32_t> next{0};
    thread_local const uint32_t index = next.fetch_add(1, std::memory_order_relaxed) % SHARED_SLOTS;
    return index;
}

int32_t UserCallCounter::_Counted() const
{
    int32_t counted = 0;
    for(const Slot& slot : _owned)
        counted += slot.count.load(std::memory_order_acquire);
    for(const Slot& slot : _shared)
        counted += slot.count.load();
    return counted;
}

bool UserCallCounter::Raise()
{
    _fences.fetch_add(1);
    // Every running thread passes a full barrier: a call counted in on its own slot before this
    // point is seen below, and one counting itself in later sees the fence and is refused.
    if(_asymmetric)
        (void)Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
    // Only calls counted in before can still run, and the count only falls.
    for(int read = 0; read < RAISE_READS; read++)
        if(_Counted() == 0)
            return true;
    _fences.fetch_sub(1);
    return false;
}

int32_t UserCallCounter::load() const { return _Counted() - FENCE * _fences.load(); }
} // namespace osn
