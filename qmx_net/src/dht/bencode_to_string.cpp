/*
 * Parses a bencoded message and writes its readable form in a single pass, without building a
 * tree. Renderer holds one cursor into the input and one into the output. Value looks at the next
 * byte and picks the method for that kind of item, and dictionaries and lists call Value again for
 * their contents. Every step returns false on malformed input or a full buffer, and that result
 * travels straight up to BencodeToString, leaving partial text behind.
 */
#include "qmx_net/src/dht/bencode_to_string.h"

#include "qmx_net/src/address_text.h"
#include "qmx_net/src/net_address.h"

#include <cstdio>
#include <cstring>
#include <string_view>

namespace jxq
{
namespace
{
// Bounds the recursion of Value, and with it the stack a hostile or broken message can use. The
// outermost dictionary has depth 0.
constexpr uint32_t MAX_DEPTH = 32;
// Applies to the strings that _Text prints. A value of 600 bytes appears as "(Too Long) 600"; keys
// and node lists are not cut.
constexpr uint32_t LONGEST_STRING = 511;

class Renderer
{
    const uint8_t* _p;
    const uint8_t* const _end;
    char* _out;
    char* const _out_end; // the last byte is kept for the zero

public:
    // The size must be at least 1, or the end pointer would lie before the buffer. BencodeToString
    // refuses 0 beforehand.
    Renderer(const uint8_t* p, uint32_t len, char* out, uint32_t size)
        : _p(p), _end(p + len), _out(out), _out_end(out + size - 1)
    {
    }
    uint32_t Written(const char* begin) const { return uint32_t(_out - begin); }
    bool AtEnd() const { return _p == _end; }
    void Terminate() { *_out = 0; }

    // The key is the one the value stands under, empty for the outermost value and for list items.
    // in_r says that the enclosing dictionary is the "r" of the outermost one; the special forms
    // of "nodes" and "values" apply only there.
    bool Value(uint32_t depth, std::string_view key, bool in_r)
    {
        if(_p >= _end || depth > MAX_DEPTH)
            return false;
        switch(*_p)
        {
        case 'd': return _Dictionary(depth, key == "r" && depth == 1);
        case 'l': return _List(depth, key == "values" && in_r);
        case 'i': return _Integer();
        default:
            std::string_view s;
            if(!_String(s))
                return false;
            // Six bytes are an IPv4 address and its port. An "ip" of another length is printed as
            // an ordinary string.
            if(depth == 1 && key == "ip" && s.size() == 6)
                return _Endpoint(s);
            // 52 bytes are two nodes. An empty string or a length such as 27 falls through to
            // _Text.
            if(in_r && key == "nodes" && s.size() && s.size() % 26 == 0)
                return _Nodes(s);
            return _Text(s);
        }
    }

private:
    bool _Put(std::string_view s)
    {
        if(uint64_t(_out_end - _out) < s.size())
            return false;
        std::memcpy(_out, s.data(), s.size());
        _out += s.size();
        return true;
    }

    bool _String(std::string_view& s)
    {
        uint64_t len = 0;
        const uint8_t* start = _p;
        // The length is checked after each digit, so it can't overflow however many digits follow:
        // with 20 bytes left, "999" already stops at 99.
        while(_p < _end && *_p >= '0' && *_p <= '9')
            if((len = len * 10 + (*_p++ - '0')) > uint64_t(_end - start))
                return false;
        // The order matters: the colon is consumed within the test, and the length is then
        // compared with what remains behind it. "4:spam" gives "spam" and leaves the cursor after
        // the "m".
        if(_p == start || _p >= _end || *_p++ != ':' || len > uint64_t(_end - _p))
            return false;
        s = std::string_view(reinterpret_cast<const char*>(_p), len);
        _p += len;
        return true;
    }

    bool _Integer()
    {
        // The digits are copied as text and never converted, so a number of any size passes.
        // "i-42e" prints -42, while "ie" and "i-e" are refused for lack of a digit.
        const uint8_t* digits = ++_p;
        if(_p < _end && *_p == '-')
            _p++;
        const uint8_t* first = _p;
        while(_p < _end && *_p >= '0' && *_p <= '9')
            _p++;
        if(_p >= _end || *_p != 'e' || _p == first)
            return false;
        std::string_view text(reinterpret_cast<const char*>(digits), size_t(_p++ - digits));
        return _Put(text);
    }

    bool _Dictionary(uint32_t depth, bool is_r)
    {
        _p++;
        if(!_Put("{"))
            return false;
        // The loop also stops when the input runs out; _Close then finds no "e" and fails.
        for(bool first = true; _p < _end && *_p != 'e'; first = false)
        {
            std::string_view key;
            if((!first && !_Put(", ")) || !_String(key) || !_Key(key) || !_Put(":") ||
               !Value(depth + 1, key, is_r))
                return false;
        }
        return _Close("}");
    }

    bool _List(uint32_t depth, bool endpoints)
    {
        _p++;
        if(!_Put("["))
            return false;
        for(bool first = true; _p < _end && *_p != 'e'; first = false)
        {
            if(!first && !_Put(", "))
                return false;
            std::string_view s;
            // Strings are taken here because Value would not know that six bytes mean an endpoint
            // in this list. Items of other kinds still go through Value.
            if(endpoints && _p < _end && *_p >= '0' && *_p <= '9')
            {
                if(!_String(s) || !(s.size() == 6 ? _Endpoint(s) : _Text(s)))
                    return false;
            }
            else if(!Value(depth + 1, {}, false))
                return false;
        }
        return _Close("]");
    }

    bool _Close(std::string_view bracket)
    {
        if(_p >= _end)
            return false;
        _p++;
        return _Put(bracket);
    }

    static bool _Printable(std::string_view s)
    {
        // Bytes from 0x80 up fail either way: they are negative where char is signed and above
        // 0x7E where it is not.
        for(char c : s)
            if(c < 0x20 || c > 0x7E)
                return false;
        return true;
    }

    bool _Key(std::string_view key) { return _Printable(key) ? _Put(key) : _Hex(key); }

    bool _Text(std::string_view s)
    {
        if(s.empty())
            return _Put("null");
        if(s.size() > LONGEST_STRING)
        {
            char line[32];
            std::snprintf(line, sizeof(line), "(Too Long) %zu", s.size());
            return _Put(line);
        }
        if(_Printable(s))
            return _Put("\"") && _Put(s) && _Put("\"");
        return _Hex(s);
    }

    bool _Hex(std::string_view s)
    {
        static constexpr char digits[] = "0123456789ABCDEF";
        if(!_Put("<"))
            return false;
        // The unsigned type keeps both halves within 0 to 15: byte 0x4F is written as "4F".
        for(unsigned char c : s)
        {
            const char two[2] = {digits[c >> 4], digits[c & 15]};
            if(!_Put(std::string_view(two, 2)))
                return false;
        }
        return _Put(">");
    }

    // Reads six bytes without checking, so each caller has to make sure of the length first.
    bool _Endpoint(std::string_view s)
    {
        NetworkAddress a;
        a.SetIPv4(*reinterpret_cast<const IPv4*>(s.data()));
        tos text(a);
        return _Put(std::string_view(text.Begin(), text.GetLength()));
    }

    // Each 26-byte node as its identifier in hexadecimal, '@' and its endpoint.
    bool _Nodes(std::string_view s)
    {
        if(!_Put("["))
            return false;
        // Each step covers 20 bytes of identifier and 6 of endpoint. Value has already checked
        // that the length is a multiple of 26.
        for(size_t at = 0; at < s.size(); at += 26)
        {
            std::string_view hex = s.substr(at, 20);
            if((at && !_Put(", ")) || !_Hex(hex) || !_Put("@") || !_Endpoint(s.substr(at + 20, 6)))
                return false;
        }
        return _Put("]");
    }
};
} // namespace

bool BencodeToString(const void* message, uint32_t length, char* out, uint32_t* out_len)
{
    auto* p = static_cast<const uint8_t*>(message);
    if(!length || p[0] != 'd' || !*out_len)
        return false;
    Renderer r(p, length, out, *out_len);
    // AtEnd refuses bytes after the outermost dictionary: "de" prints {}, while "dee" fails.
    if(!r.Value(0, {}, false) || !r.AtEnd())
        return false;
    r.Terminate();
    *out_len = r.Written(out);
    return true;
}
} // namespace jxq
