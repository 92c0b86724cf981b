#pragma once
// osn::DkvsCallGate: counts the calls that other modules' threads make into the store (packets,
// gossip data), so that the store, once it has unbound them, waits until the last one has
// returned: an unbound receiver may still be running a delivery that began just before.
//
//   DkvsCallGate::Pass pass(gate);
//   if(!pass.Open()) return;       // the store is closing
//
// Threads: passes from any threads at once; Close on the owner's, not from inside a pass.
// On failure: nothing fails; Close waits without limit.
#include <atomic>
#include <cstdint>

namespace osn
{
class DkvsCallGate
{
public:
    class Pass
    {
    public:
        explicit Pass(DkvsCallGate& gate) : _gate(gate) { _gate._running.fetch_add(1); }
        ~Pass()
        {
            if(_gate._running.fetch_sub(1) == 1)
                _gate._running.notify_all();
        }
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;
        bool Open() const { return !_gate._closed.load(); }

    private:
        DkvsCallGate& _gate;
    };

    // Refuses new passes and returns once none is left.
    void Close()
    {
        _closed.store(true);
        for(uint32_t n = _running.load(); n != 0; n = _running.load())
            _running.wait(n);
    }
    void Open() { _closed.store(false); }
    bool IsClosed() const { return _closed.load(); }

private:
    std::atomic<uint32_t> _running{0};
    std::atomic<bool> _closed{false};
};
} // namespace osn
