#pragma once
// jxq::Packet: the buffer in which a protocol builds a datagram to send. The data sits inside a
// byte area with room kept in front (the reserved front) for headers prepended later, such as the
// relay kind byte and the masking prefix. jxq::PacketBuf<N, H> is a Packet with its own area of
// N + H bytes and H bytes reserved in front; the protocols' general one is PacketBuf<2016, 32>.
//
// Threads: a packet belongs to the thread that builds it.
// On failure: Prepend and Append answer null, changing nothing, when the room is short.
#include <cstdint>
#include <cstring>

namespace jxq
{
// The flag word of every send; bits not named here are ignored by the core's send path.
enum PACKET_SENDING_FLAG : uint32_t
{
    PSF_MASKED = 0x200,           // the masked form only
    PSF_PLAIN_AND_MASKED = 0x400, // the plain form, then the masked form
};

class Packet
{
public:
    Packet(const Packet&) = delete;
    Packet& operator=(const Packet&) = delete;

    uint8_t* Data() { return _area + _offset; }
    const uint8_t* Data() const { return _area + _offset; }
    uint32_t GetLength() const { return _length; }
    uint32_t GetOffset() const { return _offset; }
    uint32_t GetCapacity() const { return _capacity; }
    uint32_t GetReservedFront() const { return _reserved_front; }
    uint32_t GetFrontRoom() const { return _offset; }
    uint32_t GetBackRoom() const { return _capacity - _offset - _length; }

    // Empty data at the reserved front.
    void Reset() { _offset = _reserved_front, _length = 0; }
    // n more bytes in front of the data; the new start of the data.
    uint8_t* Prepend(uint32_t n)
    {
        if(n > _offset)
            return nullptr;
        _offset -= n, _length += n;
        return Data();
    }
    // n more bytes after the data; where they start.
    uint8_t* Append(uint32_t n)
    {
        if(n > GetBackRoom())
            return nullptr;
        uint8_t* at = Data() + _length;
        _length += n;
        return at;
    }
    bool Append(const void* bytes, uint32_t n)
    {
        uint8_t* at = Append(n);
        return at && (std::memcpy(at, bytes, n), true);
    }
    // Cuts the data or claims room after it; false when n passes the area.
    bool SetLength(uint32_t n)
    {
        if(n > _capacity - _offset)
            return false;
        _length = n;
        return true;
    }
    // The other packet's data at this packet's reserved front; false when it does not fit.
    bool CopyFrom(const Packet& other)
    {
        if(other._length > _capacity - _reserved_front)
            return false;
        Reset();
        std::memcpy(Data(), other.Data(), other._length);
        _length = other._length;
        return true;
    }

protected:
    Packet(uint8_t* area, uint32_t capacity, uint32_t reserved_front)
        : _reserved_front(reserved_front), _capacity(capacity), _offset(reserved_front), _area(area)
    {
    }
    ~Packet() = default;

private:
    uint32_t _reserved_front;
    uint32_t _capacity;
    uint32_t _offset;
    uint32_t _length = 0;
    uint8_t* _area;
};

template <uint32_t N, uint32_t H> class PacketBuf : public Packet
{
    uint8_t _storage[N + H];

public:
    PacketBuf() : Packet(_storage, N + H, H) {}
    PacketBuf(const PacketBuf& other) : PacketBuf() { CopyFrom(other); }
    PacketBuf& operator=(const PacketBuf& other)
    {
        CopyFrom(other);
        return *this;
    }
};
} // namespace jxq
