#pragma once
// A routing-netlink socket subscribed to link and IPv4/IPv6 address changes: the source of the
// network-change watch.
#include <cstddef>
#include <cstdint>

namespace inet
{
namespace _details
{
class RtnetlinkWatch
{
    int _fd = -1;

public:
    RtnetlinkWatch() = default;
    RtnetlinkWatch(const RtnetlinkWatch&) = delete;
    RtnetlinkWatch& operator=(const RtnetlinkWatch&) = delete;
    ~RtnetlinkWatch() { Close(); }

    bool Open();
    void Close();
    bool IsOpen() const { return _fd != -1; }
    // Waits up to ms for notifications: 1 when a link or an address changed, 0 when nothing did,
    // -1 when the socket failed (it is then to be reopened).
    int Wait(uint32_t ms);

    // True when a batch of netlink messages holds a link or address change; malformed input ends
    // the walk.
    static bool IsNetworkChange(const void* data, size_t len);
};
} // namespace _details
} // namespace inet
