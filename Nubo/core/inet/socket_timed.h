#pragma once
// inet::SocketTimed: a non-blocking socket whose connect, accept, send and receive wait for
// readiness under a send time-out (default 5 s) and a receive time-out (default 30 s).
#include "Nubo/core/inet/socket.h"
#include "Nubo/core/inet/socket_wait.h"

namespace inet
{
class SocketTimed : public Socket
{
    timeval _sendTimeout = {5, 0};
    timeval _recvTimeout = {30, 0};

public:
    using _FD = inet::_FD;

    ~SocketTimed() override = default;

    void SetSendTimeout(uint32_t ms) { _sendTimeout = _ToTimeval(ms); }
    void SetRecvTimeout(uint32_t ms) { _recvTimeout = _ToTimeval(ms); }
    const timeval& GetSendTimeout() const { return _sendTimeout; }
    const timeval& GetRecvTimeout() const { return _recvTimeout; }

    bool __Create(const sockaddr& addr, socklen_t len, int type, bool reuse, int family);
    // A pending connect answers true once the socket is writable; its outcome is not read here.
    bool __ConnectTo(const sockaddr& addr, socklen_t len);
    bool __Accept(Socket& conn, sockaddr& peer, socklen_t len);
    // The peek flag is accepted for symmetry and ignored.
    bool Recv(void* buf, uint32_t size, uint32_t& got, bool peek = false);
    bool __RecvFrom(void* buf, uint32_t size, uint32_t& got, sockaddr& from, socklen_t from_len,
                    bool peek = false);
    // Sends in pieces of at most 32 KiB, waiting for room up to the send time-out each time. With
    // no_wait a full send buffer answers true at once and sent tells how much went.
    bool Send(const void* data, uint32_t len, bool no_wait = false, uint32_t* sent = nullptr);
    // Unlike Send, a full send buffer with no_wait answers false.
    bool __SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len, bool no_wait = false);

    template <typename ADDR> bool Create(const ADDR& addr, int type, bool reuse = false)
    {
        return __Create(_Sa(addr), sizeof(ADDR), type, reuse, _Sa(addr).sa_family);
    }
    template <typename ADDR> bool ConnectTo(const ADDR& addr) { return __ConnectTo(_Sa(addr), sizeof(ADDR)); }
    template <typename ADDR> bool SendTo(const void* data, uint32_t len, const ADDR& to, bool no_wait = false)
    {
        return __SendTo(data, len, _Sa(to), sizeof(ADDR), no_wait);
    }
    template <typename ADDR> bool RecvFrom(void* buf, uint32_t size, uint32_t& got, ADDR& from)
    {
        return __RecvFrom(buf, size, got, _Sa(from), sizeof(ADDR));
    }
    template <typename ADDR> bool Accept(Socket& conn, ADDR& peer)
    {
        return __Accept(conn, _Sa(peer), sizeof(ADDR));
    }

private:
    static timeval _ToTimeval(uint32_t ms) { return {time_t(ms / 1000), suseconds_t((ms % 1000) * 1000)}; }
};
} // namespace inet
