// Announcements of communities, their weighted listing, and the remote settings of the
// system-alert account.
#include "qmx_vyra/src/apps/discovery/discovery_app.h"

#include "Nubo/core/os/codec/encoding.h"
#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/dht/mwc_generator.h"
#include "qmx_vyra/src/apps/app_node.h"
#include "qmx_vyra/src/base/contact_settings.h"
#include "qmx_vyra/src/base/contacts.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/qr_links.h"
#include "qmx_vyra/src/base/social_node.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_waiting_loads.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <string_view>

namespace osn
{
namespace
{
using Hold = os::CriticalSection::Holder;

enum : uint32_t
{
    SLOT_RECOMMENDED = 101,
    SLOT_EXCLUDED = 102,
    SLOT_ORDER = 103,
};
constexpr uint32_t BASE32_ADDRESS = 52;
constexpr int64_t FLAG_REFRESH_MS = 60'000;
constexpr uint32_t ORDER_FETCH_WAIT_MS = 5000;
constexpr int64_t DEFAULT_WEIGHT = 256, RARE_WEIGHT = 16, PAIRED_WEIGHT = 128;

// Wall-clock milliseconds at which the flags of every community were last read again.
std::atomic<int64_t> g_flags_read{0};

// The one shuffle engine of the process, seeded once from the system.
std::minstd_rand& ShuffleEngine()
{
    static std::minstd_rand engine(
        []
        {
            const auto seed = std::random_device("/dev/urandom")();
            return seed ? seed : 1u;
        }());
    return engine;
}
std::mutex g_shuffle_lock;

bool AddressOfBase32(std::string_view text, ContactAddress& out)
{
    return text.size() == BASE32_ADDRESS &&
           os::Base32CrockfordDecode(out.Bytes, 32, text.data(), text.size());
}

// The community record of a link.
bool ParseLink(const rt::String_Ref& link, QRLinks::Community& out)
{
    return QRLinks::ParseCommunity(link, out);
}

} // namespace

namespace _details
{
rt::String_Ref ExtractCommunityLink(const rt::String_Ref& text)
{
    const std::string_view all(text.Begin(), text.GetLength());
    size_t begin = std::string_view::npos;
    for(const rt::String_Ref& prefix : {community_entry, community_space, community_feed})
        begin = std::min(begin, all.find(std::string_view(prefix.Begin(), prefix.GetLength())));
    if(begin == std::string_view::npos)
        return rt::String_Ref();
    const size_t end = all.find("]]", begin);
    if(end == std::string_view::npos)
        return rt::String_Ref();
    return rt::String_Ref(text.Begin() + begin, end + 2 - begin);
}
} // namespace _details

DiscoveryApp::DiscoveryApp(AppNode& node, SocialNode& records) : _node(node), _records(records) {}

bool DiscoveryApp::Init()
{
    Term();
    return _RefreshDiscoveryACL();
}

void DiscoveryApp::Term()
{
    Hold hold(_lock);
    _discovered.clear();
    _hidden.clear();
}

bool DiscoveryApp::_LoadSetting(uint32_t slot, std::string& out)
{
    static const osn_async_data_fetch LATER = {[](void*, osn_cdata*) {}, nullptr, ORDER_FETCH_WAIT_MS};
    const ContactAddress& account = contact_settings::SystemAlertAddress();
    out.clear();
    return _records.FetchPublicRecord(slot, contact_settings::SystemAlertDataKey(), account.Bytes, out,
                                      slot == SLOT_ORDER ? &LATER : nullptr) &&
           !out.empty();
}

bool DiscoveryApp::_RefreshDiscoveryACL()
{
    _RefreshOwnedACL();
    return _RefreshOrderACL() || _RefreshBlackACL();
}

void DiscoveryApp::_RefreshOwnedACL()
{
    std::vector<ContactAddress> owned;
    _node.GetContacts().PopulateOwnedCommunityAddress(owned);
    Hold hold(_lock);
    _owned = std::set<ContactAddress>(owned.begin(), owned.end());
}

bool DiscoveryApp::_RefreshOrderACL()
{
    std::string packed, text;
    if(!_LoadSetting(SLOT_ORDER, packed) || !lzma::decode_with_length(packed.data(), packed.size(), text))
        return false;
    Hold hold(_lock);
    _order.clear();
    const nlohmann::json order = nlohmann::json::parse(text, nullptr, false);
    if(order.is_discarded())
        return false;
    if(!order.is_object())
    {
        _platform.clear();
        return false;
    }
    if(order.contains("webrtc_order"))
        _webrtc_servers = order["webrtc_order"].dump();
    _platform = order.contains("platform_order") ? order["platform_order"].dump() : std::string();
    if(order.contains("cloud_order"))
        _cloud = order["cloud_order"].dump();
    const auto communities = order.find("community_order");
    if(communities == order.end() || !communities->is_object())
        return false;
    for(const auto& [key, weight] : communities->items())
    {
        ContactAddress address;
        if(weight.is_number_integer() && AddressOfBase32(key, address))
            _order[address] = weight.get<int64_t>();
    }
    return true;
}

bool DiscoveryApp::_RefreshBlackACL()
{
    std::string list;
    if(!_LoadSetting(SLOT_EXCLUDED, list))
        return false;
    Hold hold(_lock);
    _order.clear();
    std::string_view rest(list);
    while(!rest.empty())
    {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if(line.size() == BASE32_ADDRESS + 1 && line.back() == '\r')
            line.remove_suffix(1);
        ContactAddress address;
        if(AddressOfBase32(line, address))
            _order[address] = 0;
    }
    return true;
}

int32_t DiscoveryApp::_GetCommunityFlag(const rt::String_Ref& link, osn_community_flag mask)
{
    QRLinks::Community community;
    if(!ParseLink(link, community))
        return -1000;
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, community.DataKey, 32);
    std::string profile;
    if(!_records.FetchPublicRecord(COMMUNITY_SLOT_PROFILE, data_key, community.Address, profile, nullptr))
        return -1;
    const rt::JsonObject json(rt::String_Ref(profile.data(), profile.size()));
    return int32_t(json.GetValueAs<uint16_t>("community_flag", 0) & mask);
}

bool DiscoveryApp::_IsLinkKeyExist(const rt::String_Ref& link, uint32_t slot)
{
    QRLinks::Community community;
    if(!ParseLink(link, community))
        return false;
    jxq::PublicKey data_key;
    std::memcpy(data_key.Bytes, community.DataKey, 32);
    std::string picture;
    return _records.FetchPublicRecord(slot, data_key, community.Address, picture, nullptr) &&
           !picture.empty();
}

bool DiscoveryApp::OnMessage(osn_contact, const osn_message* message)
{
    if(!message || message->action != ANNOUNCE_ACTION || message->content.kind != osne_mime_text_and_link ||
       message->content.length < 8)
        return false;
    const uint8_t* payload = message->content.Payload();
    uint32_t text_length, link_length;
    std::memcpy(&text_length, payload, 4);
    std::memcpy(&link_length, payload + 4, 4);
    if(uint64_t(text_length) + link_length > message->content.length - 8)
        return false;
    const rt::String_Ref announced(reinterpret_cast<const char*>(payload + 8 + text_length), link_length);
    const rt::String_Ref link = _details::ExtractCommunityLink(announced);
    QRLinks::Community community;
    if(link.IsEmpty() || !ParseLink(link, community))
        return false;
    ContactAddress address;
    std::memcpy(address.Bytes, community.Address, 32);
    Hold hold(_lock);
    std::shared_ptr<CommunitySession>& session = _discovered[address];
    if(session && session->time >= message->timestamp)
        return false;
    const bool known = session != nullptr;
    auto fresh = std::make_shared<CommunitySession>(known ? *session : CommunitySession());
    fresh->time = message->timestamp;
    fresh->link.assign(link.Begin(), link.GetLength());
    if(!known)
    {
        const int32_t flags = _GetCommunityFlag(link, COMMUNITY_FLAG_ALL);
        fresh->flags = flags < 0 ? -1 : flags;
    }
    session = fresh;
    return false;
}

void DiscoveryApp::AnnounceCommunity(osn_contact community)
{
    const ContactBase* record = _node.GetContacts().GetContact(community);
    if(!record || record->GetKind() != CONTACT_COMMUNITY)
        return;
    {
        Hold hold(_lock);
        const auto known = _discovered.find(static_cast<const Contact*>(record)->GetAddress());
        if(known != _discovered.end() && _node.GetNetworkTime() - known->second->time < ANNOUNCE_INTERVAL_MS)
            return;
    }
    rt::String link;
    if(!_node.GetContacts().CreateCommunityEntryLink(community, link))
        return;
    static const char TEXT[] = "DISCOVERY";
    osn_variant variant = {};
    variant.type = osne_variant_link;
    variant.link.text = {uint32_t(sizeof(TEXT) - 1), TEXT};
    variant.link.link = {uint32_t(link.GetLength()), link.Begin()};
    const osn_contact system = CONTACT_SYSTEM_COMMUNITY;
    (void)_node.osn_message_send_variant(&system, 1, SCENARIO, ANNOUNCE_ACTION, uint32_t(-1), variant,
                                         nullptr);
}

int64_t DiscoveryApp::_Weight(const ContactAddress& address)
{
    Hold hold(_lock);
    const auto order = _order.find(address);
    if(order == _order.end())
    {
        const uint8_t* b = address.Bytes;
        return b[0] + b[1] == 255 && b[2] + b[3] == 255 ? PAIRED_WEIGHT : DEFAULT_WEIGHT;
    }
    const int64_t o = order->second;
    if(o == DEFAULT_WEIGHT)
        return RARE_WEIGHT;
    if(o < DEFAULT_WEIGHT && o != 0)
        return _owned.count(address) ? DEFAULT_WEIGHT : o;
    return o;
}

std::vector<std::shared_ptr<CommunitySession>>
DiscoveryApp::_DumpPublicCommunity(uint32_t maximum, bool skip_feeds, bool include_unsafe)
{
    Hold hold(_lock);
    (void)_RefreshDiscoveryACL();
    const int64_t now = _node.GetWallClockTime();
    int64_t last = g_flags_read.load();
    const bool reread = now - last > FLAG_REFRESH_MS && g_flags_read.compare_exchange_strong(last, now);
    struct Candidate
    {
        int64_t total;
        std::shared_ptr<CommunitySession> session;
        int64_t weight;
    };
    std::vector<Candidate> candidates;
    int64_t total = 0;
    for(const auto& [address, session] : _discovered)
    {
        const int64_t weight = _Weight(address);
        if(_hidden.count(address) || weight <= 0)
            continue;
        if(reread || session->flags < 0)
        {
            const int32_t flags = _GetCommunityFlag(rt::String_Ref(session->link), COMMUNITY_FLAG_ALL);
            if(flags < 0)
                continue;
            session->flags = flags;
        }
        const int32_t flags = session->flags;
        const bool feed = flags & COMMUNITY_FLAG_FEED;
        if((feed && skip_feeds) || ((flags & COMMUNITY_FLAG_NSFW) && !include_unsafe))
            continue;
        if(!session->pictured)
            session->pictured = _IsLinkKeyExist(rt::String_Ref(session->link),
                                                feed ? COMMUNITY_SLOT_WALLPAPER : COMMUNITY_SLOT_AVATAR);
        if((flags & 0x3) == COMMUNITY_FLAG_PUBLIC && flags > 0 && session->pictured)
            candidates.push_back({total += weight, session, weight});
    }
    std::vector<std::shared_ptr<CommunitySession>> out;
    if(candidates.size() > maximum)
    {
        jxq::_details::MwcGenerator draws;
        draws.Seed(uint32_t(now));
        while(out.size() < maximum && total > 0)
        {
            const uint64_t r = ((uint64_t(draws.Next()) << 32) | draws.Next()) % uint64_t(total);
            auto taken = std::find_if(candidates.begin(), candidates.end(),
                                      [&](const Candidate& c) { return uint64_t(c.total) >= r; });
            for(auto after = taken + 1; after != candidates.end(); ++after)
                after->total -= taken->weight;
            total -= taken->weight;
            out.push_back(taken->session);
            candidates.erase(taken);
        }
    }
    else
        for(const Candidate& c : candidates)
            out.push_back(c.session);
    std::lock_guard<std::mutex> shuffle(g_shuffle_lock);
    std::shuffle(out.begin(), out.end(), ShuffleEngine());
    return out;
}

std::string DiscoveryApp::Populate(bool skip_feeds, bool include_unsafe)
{
    Hold hold(_lock);
    if(_discovered.empty())
        return std::string();
    std::string list = "[ ";
    for(const auto& session : _DumpPublicCommunity(POPULATE_MAX, skip_feeds, include_unsafe))
    {
        const rt::JsonEscapeString escaped(rt::String_Ref(session->link));
        list += "\"";
        list.append(escaped.Begin(), escaped.GetLength());
        list += "\",";
    }
    list.back() = ']';
    return list;
}

std::string DiscoveryApp::Recommend()
{
    std::string value;
    (void)_LoadSetting(SLOT_RECOMMENDED, value);
    return value;
}

std::string DiscoveryApp::ListWebrtcServer()
{
    Hold hold(_lock);
    (void)_RefreshOrderACL();
    return _webrtc_servers;
}

std::string DiscoveryApp::PlatformParam(const rt::String_Ref& name)
{
    Hold hold(_lock);
    (void)_RefreshOrderACL();
    const nlohmann::json platform = nlohmann::json::parse(_platform, nullptr, false);
    const std::string key(name.Begin(), name.GetLength());
    if(platform.is_discarded() || !platform.is_object() || !platform.contains(key))
        return std::string();
    return platform[key].dump();
}

std::string DiscoveryApp::CloudConfig()
{
    Hold hold(_lock);
    return _cloud;
}

void DiscoveryApp::Hide(const ContactAddress& address)
{
    Hold hold(_lock);
    _hidden.insert(address);
}

void DiscoveryApp::Unhide(const ContactAddress& address)
{
    Hold hold(_lock);
    _hidden.erase(address);
}
} // namespace osn
