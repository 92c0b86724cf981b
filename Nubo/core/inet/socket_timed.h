#pragma once
// inet::SocketTimed: a non-blocking socket whose connect, accept, send and receive wait for
// readiness under a send time-out (default 5 s) and a receive time-out (default 30 s).
//
// Threads: as for inet::Socket, one thread at a time.
// On failure: false, with the cause in errno. A wait that times out answers false too (Recv
// answers true with nothing read), and Send may have sent part of the data before it failed.
#include "Nubo/core/inet/socket.h"
#include "Nubo/core/inet/socket_wait.h"

namespace inet
{
class SocketTimed : public Socket
{
    timeval _send_timeout = {5, 0};
    timeval _recv_timeout = {30, 0};

public:
    using _FD = inet::_FD;

    ~SocketTimed() override = default;

    void SetSendTimeout(uint32_t ms) { _send_timeout = _ToTimeval(ms); }
    void SetRecvTimeout(uint32_t ms) { _recv_timeout = _ToTimeval(ms); }
    const timeval& GetSendTimeout() const { return _send_timeout; }
    const timeval& GetRecvTimeout() const { return _recv_timeout; }

    [[nodiscard]] bool __Create(const sockaddr& addr, socklen_t len, int type, bool reuse, int family);
    // A pending connect answers true once the socket is writable; its outcome is not read here.
    [[nodiscard]] bool __ConnectTo(const sockaddr& addr, socklen_t len);
    [[nodiscard]] bool __Accept(Socket& conn, sockaddr& peer, socklen_t len);
    // The peek flag is accepted for symmetry and ignored.
    [[nodiscard]] bool Recv(void* buf, uint32_t size, uint32_t& got, bool peek = false);
    [[nodiscard]] bool __RecvFrom(void* buf, uint32_t size, uint32_t& got, sockaddr& from, socklen_t from_len,
                                  bool peek = false);
    // Sends in pieces of at most 32 KiB, waiting for room up to the send time-out each time. With
    // no_wait a full send buffer answers true at once and sent tells how much went.
    [[nodiscard]] bool Send(const void* data, uint32_t len, bool no_wait = false, uint32_t* sent = nullptr);
    // Unlike Send, a full send buffer with no_wait answers false.
    [[nodiscard]] bool __SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len,
                                bool no_wait = false);

    template <typename ADDR> [[nodiscard]] bool Create(const ADDR& addr, int type, bool reuse = false)
    {
        return __Create(_Sa(addr), sizeof(ADDR), type, reuse, _Sa(addr).sa_family);
    }
    template <typename ADDR> [[nodiscard]] bool ConnectTo(const ADDR& addr)
    {
        return __ConnectTo(_Sa(addr), sizeof(ADDR));
    }
    template <typename ADDR>
    [[nodiscard]] bool SendTo(const void* data, uint32_t len, const ADDR& to, bool no_wait = false)
    {
        return __SendTo(data, len, _Sa(to), sizeof(ADDR), no_wait);
    }
    template <typename ADDR> [[nodiscard]] bool RecvFrom(void* buf, uint32_t size, uint32_t& got, ADDR& from)
    {
        return __RecvFrom(buf, size, got, _Sa(from), sizeof(ADDR));
    }
    template <typename ADDR> [[nodiscard]] bool Accept(Socket& conn, ADDR& peer)
    {
        return __Accept(conn, _Sa(peer), sizeof(ADDR));
    }

private:
    static timeval _ToTimeval(uint32_t ms) { return {time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)}; }
};
} // namespace inet
