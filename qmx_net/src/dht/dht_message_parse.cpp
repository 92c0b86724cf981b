/*
 * Scans one bencoded datagram from front to back and fills the record without building a tree.
 * ParsePacket checks the outer frame, resets a few fields and runs a Scanner, whose Run loop
 * closes dictionaries and leaves each key and value to _Pair; from there strings, integers and
 * lists go to handlers chosen by type and nesting. The handlers share the cursor _p and must leave
 * it just behind their value, where the next pair starts. A false from a handler ends the scan and
 * refuses the message. Decisions that depend on several keys wait for _Finish, so the order of
 * keys does not matter to them.
 */
#include "qmx_net/src/dht/dht_message_parse.h"

#include <cstring>

namespace jxq
{
namespace
{
bool KeyIs(const uint8_t* key, uint32_t len, const char* name)
{
    // Comparing lengths first keeps memcmp within the key and stops "t" from matching "token".
    return std::strlen(name) == len && std::memcmp(key, name, len) == 0;
}

uint32_t ReadLE(const uint8_t* p, uint32_t bytes)
{
    uint32_t v = 0;
    // Low byte first, matching PutLE: the bytes 34 12 read as 0x1234. The result has room for at
    // most 4 bytes.
    for(uint32_t i = 0; i < bytes; i++)
        v |= uint32_t(p[i]) << (8 * i);
    return v;
}

// Walks the bytes between the top-level 'd' and the final 'e', filling the record on the way.
class Scanner
{
    DhtMessageParse& _m;
    const uint8_t* _p;
    // Points at the datagram's final 'e', which is therefore outside the scanned range.
    const uint8_t* const _end;
    const bool _over_ipv4;
    uint32_t _depth = 0;
    char _enclosing[DhtMessageParse::MAX_DEPTH + 1] = {}; // first byte of each open dictionary's key
    int _implied_port = 0;

public:
    Scanner(DhtMessageParse& m, const uint8_t* begin, const uint8_t* end, bool over_ipv4)
        : _m(m), _p(begin), _end(end), _over_ipv4(over_ipv4)
    {
    }

    bool Run()
    {
        for(;;)
        {
            while(_p < _end && *_p == 'e')
            {
                // The outer dictionary's own 'e' is not in the range, so one met at depth 0 means
                // the message closed early with bytes left over.
                if(_depth == 0)
                    return false;
                _depth--, _p++;
            }
            if(_p >= _end)
                return _Finish();
            if(!_Pair())
                return false;
        }
    }

private:
    // A decimal length and its ':'; false when either is missing or the length cannot fit.
    bool _Length(uint32_t& len)
    {
        const uint8_t* start = _p;
        uint64_t n = 0;
        while(_p < _end && *_p >= '0' && *_p <= '9')
        {
            n = n * 10 + (*_p++ - '0');
            // Stopping once n exceeds the bytes left keeps it from overflowing, however many
            // digits follow. The bound is measured from the first digit and so is loose; _String
            // and _Pair test the length again behind the ':'.
            if(n > uint64_t(_end - start))
                return false;
        }
        if(_p == start || _p >= _end || *_p != ':')
            return false;
        _p++;
        len = uint32_t(n);
        return true;
    }

    bool _String(const uint8_t*& bytes, uint32_t& len)
    {
        if(!_Length(len) || len > uint64_t(_end - _p))
            return false;
        bytes = _p;
        _p += len;
        return true;
    }

    bool _Integer(int64_t& value)
    {
        _p++; // 'i'
        bool negative = _p < _end && *_p == '-';
        if(negative)
            _p++;
        const uint8_t* digits = _p;
        uint64_t n = 0;
        // Nineteen digits fit in uint64_t. A twentieth stays unread, so the test for 'e' below
        // fails and the message is refused.
        while(_p < _end && *_p >= '0' && *_p <= '9' && _p - digits < 19)
            n = n * 10 + (*_p++ - '0');
        if(_p == digits || _p >= _end || *_p != 'e')
            return false;
        _p++;
        value = negative ? -int64_t(n) : int64_t(n);
        return true;
    }

    bool _Pair()
    {
        const uint8_t* key;
        uint32_t key_len;
        // The strict comparison leaves at least one byte behind the key for the switch to read:
        // with 5 bytes left, a key of 4 passes and one of 5 does not.
        if(!_Length(key_len) || key_len == 0 || key_len >= uint64_t(_end - _p))
            return false;
        key = _p;
        _p += key_len;
        switch(*_p)
        {
        case 'i': return _IntegerValue(key, key_len);
        case 'l': return _ListValue(key, key_len);
        case 'd':
            if(_depth == DhtMessageParse::MAX_DEPTH)
                return false;
            // Depth counts from 1 here, and the test above keeps it at 15 or less, the array's
            // last slot. Nothing recurses: Run goes on with the first pair inside, and a later 'e'
            // lowers the depth again.
            _enclosing[++_depth] = char(key[0]);
            _p++;
            return true;
        default:
            if(*_p < '0' || *_p > '9')
                return false;
            const uint8_t* value;
            uint32_t len;
            if(!_String(value, len))
                return false;
            if(_depth == 0)
                return _TopLevelString(key, key_len, value, len);
            // Strings in other or deeper dictionaries have already been stepped over by _String
            // and are ignored.
            if(_depth == 1 && (_enclosing[1] == 'a' || _enclosing[1] == 'r'))
                return _ArgumentString(key, key_len, value, len, _enclosing[1] == 'a');
            return true;
        }
    }

    bool _InA() const { return _depth == 1 && _enclosing[1] == 'a'; }
    bool _InR() const { return _depth == 1 && _enclosing[1] == 'r'; }

    bool _IntegerValue(const uint8_t* key, uint32_t key_len)
    {
        int64_t value;
        if(!_Integer(value))
            return false;
        // The number is read before this test because the cursor has to pass it even when the
        // value is not wanted.
        if(!_InA())
            return true;
        if(KeyIs(key, key_len, "port"))
        {
            _m.flags |= DhtMessageParse::FOUND_PORT;
            _m.port = uint32_t(value);
        }
        else if(KeyIs(key, key_len, "implied_port"))
        {
            if(value != 0 && value != 1)
                return false;
            // Kept aside rather than applied at once, since "port" may still follow; _Finish
            // decides.
            _implied_port = int(value);
        }
        return true;
    }

    bool _ListValue(const uint8_t* key, uint32_t key_len)
    {
        _p++; // 'l'
        if(_InR() && KeyIs(key, key_len, "values"))
            return _EndpointList(false);
        if(_InR() && KeyIs(key, key_len, "altvals"))
            return _EndpointList(true);
        // Steps over a list of numbers and strings, such as the code and text of a KRPC error. A
        // nested list or dictionary fails in _Length for want of a digit and refuses the message.
        while(_p < _end && *_p != 'e')
        {
            int64_t skipped;
            const uint8_t* bytes;
            uint32_t len;
            if(*_p == 'i' ? !_Integer(skipped) : !_String(bytes, len))
                return false;
        }
        return _ListEnd();
    }

    bool _ListEnd()
    {
        if(_p >= _end)
            return false;
        _p++; // 'e'
        return true;
    }

    // "values" hold endpoints of the message's own family, "altvals" of the other one.
    bool _EndpointList(bool alternative)
    {
        NetworkAddress* out = alternative ? _m.altvals : _m.values;
        uint32_t& count = alternative ? _m.altvals_count : _m.values_count;
        _m.flags |= alternative ? DhtMessageParse::FOUND_ALTVALS : DhtMessageParse::FOUND_VALUES;
        // A repeated key starts over, so the last list wins. An empty list still has its flag set,
        // with a count of 0.
        count = 0;
        for(uint32_t element = 0; _p < _end && *_p != 'e'; element++)
        {
            const uint8_t* bytes;
            uint32_t len;
            if(!_String(bytes, len) || (len != 6 && len != 18))
                return false;
            // Elements past the 128th are still checked for size but not stored, which keeps count
            // within the array.
            if(element >= DhtMessageParse::MAX_VALUES)
                continue;
            // Over IPv4, "values" are IPv4 and "altvals" IPv6; over IPv6 it is the other way
            // round. A 6-byte element of "values" over IPv6 is passed over, while an "altvals"
            // element of the wrong size refuses the message.
            bool want_ipv4 = _over_ipv4 != alternative;
            if(want_ipv4 && (!alternative || len == 6))
                out[count++].SetIPv4(*reinterpret_cast<const IPv4*>(bytes));
            else if(!want_ipv4 && len == 18)
                out[count++].SetIPv6(*reinterpret_cast<const IPv6*>(bytes));
            else if(alternative)
                return false;
        }
        return _ListEnd();
    }

    bool _TopLevelString(const uint8_t* key, uint32_t key_len, const uint8_t* value, uint32_t len)
    {
        DhtMessageParse& m = _m;
        if(KeyIs(key, key_len, "q"))
        {
            if(len < 4)
                return false;
            // Four bytes are enough to tell the queries apart: ping, find, get_ and anno. The
            // length test above keeps the copy inside the value.
            std::memcpy(m.q, value, 4);
            m.flags |= DhtMessageParse::FOUND_Q;
        }
        else if(KeyIs(key, key_len, "t"))
            return _Limited(value, len, m.t, m.t_length, DhtMessageParse::FOUND_T);
        else if(KeyIs(key, key_len, "v"))
        {
            if(len >= 2)
                m.v = value, m.v_length = len, m.flags |= DhtMessageParse::FOUND_V;
        }
        else if(KeyIs(key, key_len, "y"))
        {
            if(len != 1)
                return false;
            m.y = char(value[0]);
            m.flags |= DhtMessageParse::FOUND_Y;
        }
        else if(KeyIs(key, key_len, "nd"))
        {
            if(len >= 8)
            {
                // At least one more byte must follow the descriptor before the final 'e'; the
                // composer's queries meet this because "y" comes after it.
                if(value + len >= _end)
                    return false;
                // Clearing first leaves zeros behind a short descriptor instead of an earlier
                // message's bytes; a longer one is cut to the struct's size.
                std::memset(&m.nd, 0, sizeof(m.nd));
                std::memcpy(&m.nd, value, len < sizeof(m.nd) ? len : sizeof(m.nd));
                m.flags |= DhtMessageParse::FOUND_ND;
            }
        }
        else if(KeyIs(key, key_len, "ip"))
            _Ip(value, len);
        else if(KeyIs(key, key_len, "app"))
        {
            if(len == 4)
                std::memcpy(m.app, value, 4), m.flags |= DhtMessageParse::FOUND_APP;
        }
        else if(KeyIs(key, key_len, "pspn"))
        {
            if(len == 8)
                std::memcpy(m.pspn, value, 8), m.flags |= DhtMessageParse::FOUND_PSPN;
        }
        else if(KeyIs(key, key_len, "cip4"))
        {
            // One pointer serves both forms, so the form seen first blocks the other, and the flag
            // tells whether 8 or 24 bytes lie behind it.
            if(len == 8 && !(m.flags & DhtMessageParse::FOUND_CIP6))
                m.cip = value, m.flags |= DhtMessageParse::FOUND_CIP4;
        }
        else if(KeyIs(key, key_len, "cip6"))
        {
            if(len == 24 && !(m.flags & DhtMessageParse::FOUND_CIP4))
                m.cip = value, m.flags |= DhtMessageParse::FOUND_CIP6;
        }
        else if(KeyIs(key, key_len, "leave"))
        {
            if(len == 1)
                m.leave = value[0] == 0x01 || value[0] == '1';
        }
        else if(KeyIs(key, key_len, "altip"))
        {
            // Only the family the datagram did not arrive over is taken: 6 bytes over IPv6, 18
            // bytes over IPv4.
            if(!_over_ipv4 && len == 6)
                m.altip.SetIPv4(*reinterpret_cast<const IPv4*>(value)),
                    m.flags |= DhtMessageParse::FOUND_ALTIP;
            else if(_over_ipv4 && len == 18)
                m.altip.SetIPv6(*reinterpret_cast<const IPv6*>(value)),
                    m.flags |= DhtMessageParse::FOUND_ALTIP6;
        }
        // Unknown keys, and keys such as app or altip with an unexpected length, set no flag but
        // do not refuse the message.
        return true;
    }

    void _Ip(const uint8_t* value, uint32_t len)
    {
        DhtMessageParse& m = _m;
        if(len == 4 || len == 6)
        {
            // The zeroed struct supplies the port when the value is a bare 4-byte address.
            IPv4 a{};
            std::memcpy(&a, value, len);
            m.ip.SetIPv4(a);
            m.flags |= DhtMessageParse::FOUND_IP;
        }
        else if(len == 16 || len == 18)
        {
            IPv6 a{};
            std::memcpy(&a, value, len);
            m.ip.SetIPv6(a);
            m.flags |= DhtMessageParse::FOUND_IP6;
        }
    }

    bool _ArgumentString(const uint8_t* key, uint32_t key_len, const uint8_t* value, uint32_t len, bool in_a)
    {
        DhtMessageParse& m = _m;
        if(KeyIs(key, key_len, "id"))
        {
            // An id of another length is ignored rather than refused, so a reader has to check the
            // flag.
            if(len == DhtAddress::LEN)
            {
                if(value + len >= _end)
                    return false;
                std::memcpy(m.id.Bytes, value, len);
                m.flags |= in_a ? DhtMessageParse::FOUND_ID_IN_A : DhtMessageParse::FOUND_ID_IN_R;
            }
        }
        else if(KeyIs(key, key_len, "token"))
            return _Limited(value, len, m.token, m.token_length, DhtMessageParse::FOUND_TOKEN);
        else if(KeyIs(key, key_len, "swmb"))
        {
            // A raw 1 and the digit '1' both count; GetPeersHead writes the digit.
            if(len == 1)
                m.swmb = value[0] == 0x01 || value[0] == '1';
        }
        else if(in_a)
        {
            bool target = KeyIs(key, key_len, "target");
            if((target || KeyIs(key, key_len, "info_hash")) && len == DhtAddress::LEN)
            {
                // Both keys share this pointer, so the flag is what tells a find_node target from
                // an info hash.
                m.target = value;
                m.flags |= target ? DhtMessageParse::FOUND_TARGET : DhtMessageParse::FOUND_INFO_HASH;
            }
        }
        else if(KeyIs(key, key_len, "nodes"))
            return _NodeList(value, len, DhtMessageParse::IPV4_NODE_SIZE, m.nodes, m.nodes_count,
                             DhtMessageParse::FOUND_NODES);
        else if(KeyIs(key, key_len, "nodes6"))
            return _NodeList(value, len, DhtMessageParse::IPV6_NODE_SIZE, m.nodes6, m.nodes6_count,
                             DhtMessageParse::FOUND_NODES6);
        return true;
    }

    // A value of at most 256 bytes, kept by pointer; a longer one refuses the message.
    bool _Limited(const uint8_t* value, uint32_t len, const uint8_t*& at, uint32_t& length, uint32_t flag)
    {
        if(len > 256)
            return false;
        at = value, length = len;
        _m.flags |= flag;
        return true;
    }

    bool _NodeList(const uint8_t* value, uint32_t len, uint32_t size, const uint8_t*& list, uint32_t& count,
                   uint32_t flag)
    {
        // The list must divide into whole entries: 208 bytes at 26 each give 8 nodes, while 200
        // bytes are refused. An empty list passes with a count of 0.
        if(len % size)
            return false;
        list = value, count = len / size;
        _m.flags |= flag;
        return true;
    }

    bool _Finish()
    {
        DhtMessageParse& m = _m;
        if(!m.Has(DhtMessageParse::FOUND_Y | DhtMessageParse::FOUND_T))
            return false;
        if(m.y == 'r')
        {
            // A reply echoes an id that _TransactionId laid out, so it must have that size; a
            // query's id is the sender's own and may have any length up to 256.
            if(m.t_length != 9)
                return false;
            // A first byte of 0x34 gives kind 4 and table 0x30. Bytes 1..2 hold the token, which
            // is not compared here; that is left to IsOwnToken.
            m.kind = m.t[0] & 0x0F;
            m.table = m.t[0] & 0xF0;
            m.index = ReadLE(m.t + 3, 2);
            m.stamp = ReadLE(m.t + 5, 4);
            m.flags |= DhtMessageParse::FOUND_REPLY_T;
        }
        else
            m.flags &= ~(DhtMessageParse::FOUND_IP | DhtMessageParse::FOUND_IP6);
        // An implied port means the datagram's source port counts instead. The number stays in
        // m.port, but without the flag it must not be used.
        if(_implied_port == 1)
            m.flags &= ~DhtMessageParse::FOUND_PORT;
        // cip counts only together with swmb, which sits in another dictionary and may be read
        // later, so this has to wait until the end.
        if(!m.swmb)
        {
            m.flags &= ~(DhtMessageParse::FOUND_CIP4 | DhtMessageParse::FOUND_CIP6);
            m.cip = nullptr;
        }
        return true;
    }
};
} // namespace

Peer DhtMessageParse::CompactNode(const uint8_t* list, uint32_t i, bool ipv6)
{
    Peer p;
    // The index is not checked: i must stay below nodes_count or nodes6_count, and ipv6 must match
    // the list. Entry 2 of "nodes" starts at byte 52.
    const uint8_t* entry = list + i * (ipv6 ? IPV6_NODE_SIZE : IPV4_NODE_SIZE);
    std::memcpy(p.id.Bytes, entry, DhtAddress::LEN);
    if(ipv6)
        p.address.SetIPv6(*reinterpret_cast<const IPv6*>(entry + DhtAddress::LEN));
    else
        p.address.SetIPv4(*reinterpret_cast<const IPv4*>(entry + DhtAddress::LEN));
    return p;
}

bool DhtMessageParse::ParsePacket(const void* datagram, uint32_t length, bool received_over_ipv4)
{
    auto* p = static_cast<const uint8_t*>(datagram);
    // The length test comes first, so the first and last bytes are read only when they exist.
    if(length < MIN_LENGTH || p[0] != 'd' || p[length - 1] != 'e')
        return false;
    // swmb and leave have no flag of their own, so they need a reset here. Fields not reset may
    // keep values from an earlier packet, and readers must look at their flag first.
    flags = 0;
    cip = nullptr;
    swmb = false;
    leave = false;
    return Scanner(*this, p + 1, p + length - 1, received_over_ipv4).Run();
}
} // namespace jxq
