#include "qmx_vyra/src/nodes/user_call_counter.h"

namespace osn
{
namespace
{
// A refused call stays counted in for the few instructions between its two writes.
constexpr int RAISE_READS = 4;
} // namespace

int32_t UserCallCounter::_Counted() const
{
    int32_t counted = 0;
    for(const Slot& slot : _slots)
        counted += slot.count.load();
    return counted;
}

bool UserCallCounter::Raise()
{
    _fences.fetch_add(1);
    // From here every call that counts itself in is refused; only those counted in before can
    // still run, and the count only falls.
    for(int read = 0; read < RAISE_READS; read++)
        if(_Counted() == 0)
            return true;
    _fences.fetch_sub(1);
    return false;
}

int32_t UserCallCounter::load() const { return _Counted() - FENCE * _fences.load(); }
} // namespace osn
