/*
 * Works out the size a packed access-point record claims and prints its endpoints as text. Layout
 * turns the three count bytes into the start of each list; GetSize takes the end of the last one,
 * and Printer walks the lists from those starts. The counts may come from a peer, so the printing
 * loops check each entry against the record's fixed size before reading it.
 */
#include "qmx_net/src/node_access_points.h"

#include "qmx_net/src/address_text.h"

#include <cstring>

namespace jxq
{
namespace
{
// Where each list starts, as the counts say; readers stop at the record's end.
struct Layout
{
    uint32_t public4, public6, local4, local6, bouncer4, bouncer6, end;
    explicit Layout(const NodeAccessPoints& r)
    {
        // Each start builds on the one before, so the order matters. With 2 public IPv4, 1 public
        // IPv6, 1 local IPv4 and 1 IPv4 bouncer the starts are 3, 15, 33, 39, 39 and 46, and the
        // end is 46.
        public4 = 3;
        public6 = public4 + NodeAccessPoints::IPV4_SIZE * r.PublicCountV4();
        local4 = public6 + NodeAccessPoints::IPV6_SIZE * r.PublicCountV6();
        local6 = local4 + NodeAccessPoints::IPV4_SIZE * r.LocalCountV4();
        bouncer4 = local6 + NodeAccessPoints::IPV6_SIZE * r.LocalCountV6();
        bouncer6 = bouncer4 + NodeAccessPoints::BOUNCER4_SIZE * r.BouncerCountV4();
        end = bouncer6 + NodeAccessPoints::BOUNCER6_SIZE * r.BouncerCountV6();
    }
};

tos EndpointText(const uint8_t* bytes, bool v6)
{
    if(v6)
    {
        // Copied out because an entry can start at any byte offset, whatever alignment the type
        // wants.
        IPv6 e;
        std::memcpy(&e, bytes, sizeof(e));
        return tos(e);
    }
    IPv4 e;
    std::memcpy(&e, bytes, sizeof(e));
    return tos(e);
}

class Printer
{
public:
    Printer(const NodeAccessPoints& record, rt::String& text) : _r(record), _text(text), _layout(record) {}

    void Endpoints(uint32_t start, uint32_t count, bool v6)
    {
        uint32_t size = v6 ? NodeAccessPoints::IPV6_SIZE : NodeAccessPoints::IPV4_SIZE;
        // The whole entry must fit. With all counts at 15 the local IPv6 list starts at 453, and
        // the loop stops after 7 entries because the eighth would end at 597.
        for(uint32_t i = 0; i < count && start + size * (i + 1) <= NodeAccessPoints::SIZE_MAX_BYTES; i++)
            _text += rt::String_Ref("    ") + EndpointText(_r.Bytes + start + size * i, v6) + "\n";
    }

    void Bouncers(uint32_t start, uint32_t count, bool v6)
    {
        uint32_t size = v6 ? NodeAccessPoints::BOUNCER6_SIZE : NodeAccessPoints::BOUNCER4_SIZE;
        for(uint32_t i = 0; i < count && start + size * (i + 1) <= NodeAccessPoints::SIZE_MAX_BYTES; i++)
        {
            const uint8_t* entry = _r.Bytes + start + size * i;
            _text += rt::String_Ref("    ") + EndpointText(entry, v6);
            // The via byte is the entry's last. For example, 0x82 means entry 2 of the public IPv6
            // list; bits 4 to 6 are ignored.
            uint8_t via = entry[size - 1];
            bool via_v6 = via & NodeAccessPoints::VIA_IPV6;
            uint32_t index = via & 0xF;
            // An index below the count needs no size check, as two full public lists of 15 end at
            // byte 363.
            if(index < (via_v6 ? _r.PublicCountV6() : _r.PublicCountV4()))
                _text +=
                    rt::String_Ref(" => ") +
                    EndpointText(_r.Bytes + (via_v6 ? _layout.public6 + NodeAccessPoints::IPV6_SIZE * index
                                                    : _layout.public4 + NodeAccessPoints::IPV4_SIZE * index),
                                 via_v6);
            _text += "\n";
        }
    }

    const Layout& Lists() const { return _layout; }

private:
    const NodeAccessPoints& _r;
    rt::String& _text;
    Layout _layout;
};
} // namespace

uint32_t NodeAccessPoints::GetSize() const { return Layout(*this).end; }

void NodeAccessPoints::ToString(rt::String& text) const
{
    Printer p(*this, text);
    const Layout& at = p.Lists();
    text += "Public IPs:\n";
    p.Endpoints(at.public4, PublicCountV4(), false);
    p.Endpoints(at.public6, PublicCountV6(), true);
    text += "Local IPs:\n";
    p.Endpoints(at.local4, LocalCountV4(), false);
    p.Endpoints(at.local6, LocalCountV6(), true);
    if(BouncerCountV4() + BouncerCountV6() == 0)
        return;
    text += "Bouncers:\n";
    p.Bouncers(at.bouncer4, BouncerCountV4(), false);
    p.Bouncers(at.bouncer6, BouncerCountV6(), true);
}
} // namespace jxq
