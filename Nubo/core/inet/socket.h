#pragma once
// inet::Socket: a thin synchronous wrapper over one BSD socket descriptor. Every operation is one
// system call answering bool; the cause of a failure is read right after, on the same thread, with
// GetLastError and its classifications.
//
// Threads: one socket is driven by one thread at a time; GetLastError reads the calling thread's
// errno, so only the thread that saw the failure can ask for its cause.
// On failure: the operation answers false and leaves its cause in errno. A failed Create closes
// what it made and logs the error; Send closes the socket when the peer is gone.
#include <cstdint>
#include <sys/socket.h>

namespace inet
{
// Equality of two 16-byte IPv6 addresses.
bool IN6_ADDR_EQUAL(const void* a, const void* b);

class Socket
{
protected:
    int _descriptor = -1; // -1: closed

public:
    Socket() = default;
    explicit Socket(int descriptor) : _descriptor(descriptor) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual void Close();
    // Closes with Socket's own Close: a derived override is already gone here.
    virtual ~Socket() { Socket::Close(); }

    int GetHandle() const { return _descriptor; }
    // Creates a socket of the family and type, sets its options and binds it to the address.
    [[nodiscard]] bool __Create(const sockaddr& addr, socklen_t len, int type, bool reuse, int family);
    // Takes the descriptor over; the one held before is neither closed nor returned.
    void Attach(int descriptor) { _descriptor = descriptor; }
    // Gives the descriptor away without closing it.
    int Detach();

    [[nodiscard]] bool __GetPeerName(sockaddr& addr, socklen_t len) const;
    [[nodiscard]] bool __GetBindName(sockaddr& addr, socklen_t len) const;
    // The bound port in host byte order, 0 when unknown or not IPv4/IPv6.
    uint16_t GetBindPort() const;
    [[nodiscard]] bool __ConnectTo(const sockaddr& addr, socklen_t len);
    bool IsValid() const;
    bool IsConnected() const;

    // True only when every byte was taken; a peer that is gone closes the socket.
    bool Send(const void* data, uint32_t len);
    [[nodiscard]] bool __SendTo(const void* data, uint32_t len, const sockaddr& to, socklen_t to_len);
    // A closed connection answers true with 0 bytes.
    [[nodiscard]] bool Recv(void* buf, uint32_t size, uint32_t& got, bool peek = false);
    // True when a datagram was read and its sender address has the given length.
    [[nodiscard]] bool __RecvFrom(void* buf, uint32_t size, uint32_t& got, sockaddr& from, socklen_t from_len,
                                  bool peek = false);
    bool SetBufferSize(int size, bool receive);
    [[nodiscard]] bool Listen(uint32_t backlog);
    // The new descriptor overwrites the receiving socket's (not closed); true only when the peer
    // address has the given length.
    [[nodiscard]] bool __Accept(Socket& conn, sockaddr& peer, socklen_t len);
    bool EnableNonblockingIO(bool on);
    void EnableDatagramBroadcast(bool on);

    // Typed forms for the socket address types: each passes its own size and family.
    template <typename ADDR> bool Create(const ADDR& addr, int type, bool reuse = false)
    {
        return __Create(_Sa(addr), sizeof(ADDR), type, reuse, _Sa(addr).sa_family);
    }
    template <typename ADDR> [[nodiscard]] bool ConnectTo(const ADDR& addr)
    {
        return __ConnectTo(_Sa(addr), sizeof(ADDR));
    }
    template <typename ADDR> [[nodiscard]] bool GetPeerName(ADDR& addr) const
    {
        return __GetPeerName(_Sa(addr), sizeof(ADDR));
    }
    template <typename ADDR> [[nodiscard]] bool GetBindName(ADDR& addr) const
    {
        return __GetBindName(_Sa(addr), sizeof(ADDR));
    }
    template <typename ADDR> bool SendTo(const void* data, uint32_t len, const ADDR& to)
    {
        return __SendTo(data, len, _Sa(to), sizeof(ADDR));
    }
    template <typename ADDR>
    [[nodiscard]] bool RecvFrom(void* buf, uint32_t size, uint32_t& got, ADDR& from, bool peek = false)
    {
        return __RecvFrom(buf, size, got, _Sa(from), sizeof(ADDR), peek);
    }
    template <typename ADDR> [[nodiscard]] bool Accept(Socket& conn, ADDR& peer)
    {
        return __Accept(conn, _Sa(peer), sizeof(ADDR));
    }

    static int GetLastError();
    // Every socket error is fatal for its socket: callers re-create it.
    static bool IsErrorUnrecoverable(int) { return true; }
    static bool IsLastErrorOpPending();
    static bool IsLastErrorDisconnected();

protected:
    template <typename ADDR> static const sockaddr& _Sa(const ADDR& a)
    {
        return reinterpret_cast<const sockaddr&>(a);
    }
    template <typename ADDR> static sockaddr& _Sa(ADDR& a) { return reinterpret_cast<sockaddr&>(a); }
    // Closes through the virtual Close when the last error says the peer is gone.
    void _CloseIfDisconnected();
};
} // namespace inet
