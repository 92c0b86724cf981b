// A pasted text that may hold links. Recognising and parsing never fail hard; a record parsed from
// it composes to a link of its kind that parses back to the same record.
#include "fuzz/fuzz_check.h"
#include "qmx_vyra/src/base/qr_links.h"

#include <cstring>

namespace
{
template <typename RECORD, typename PARSE>
void RoundTrip(const rt::String_Ref& text, osn_qrlink_type kind, uint32_t length, PARSE parse)
{
    RECORD first, again;
    if(!parse(text, first))
        return;
    rt::String link;
    osn::QRLinks::Compose(kind, &first, length ? length : first.GetSize(), link);
    fuzz::Check(osn::QRLinks::Recognize(link) == kind);
    fuzz::Check(parse(link, again) && std::memcmp(&first, &again, sizeof(first)) == 0);
}

struct CommunityRecord : osn::QRLinks::Community
{
    uint32_t GetSize() const { return sizeof(osn::QRLinks::Community); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using osn::QRLinks;
    const rt::String_Ref text = fuzz::Text(data, size);
    const osn_qrlink_type kind = QRLinks::Recognize(text);
    fuzz::Check(kind >= osne_qrlink_unknown && kind <= osne_qrlink_community_feed);
    RoundTrip<QRLinks::Greeting>(text, osne_qrlink_anonymous_greeting, 0, &QRLinks::ParseGreeting);
    RoundTrip<QRLinks::Migrate>(text, osne_qrlink_account_migrate, 0, &QRLinks::ParseMigrate);
    RoundTrip<CommunityRecord>(text, osne_qrlink_community_feed, 0,
                               [](const rt::String_Ref& t, CommunityRecord& out)
                               { return QRLinks::ParseCommunity(t, out); });
    return 0;
}
