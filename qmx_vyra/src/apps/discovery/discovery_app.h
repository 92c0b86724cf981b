#pragma once
// osn::DiscoveryApp: finds public communities and reads the system's remote settings. Every
// community the user writes to is announced now and then to the system community; announcements
// received (application id 2) are kept per community, and Populate lists a weighted random choice
// of the public, pictured ones. The system-alert account's public records carry the remote
// settings: the recommended list (slot 101), the legacy exclusion list (slot 102) and the order
// lists (slot 103: community weights, call servers, platform parameters, cloud settings).
//
// An announcement's link is the announcer's text: only the link itself (from its prefix to "]]")
// is kept, and the listing escapes it, so no announcer can break the JSON handed to the pages.
//
// Threads: any; one recursive lock guards the maps and texts, held while the order lists are
// read again and while an announcement's community profile is read. Listed sessions are shared,
// so a list handed out stays valid.
// On failure: records that cannot be loaded leave what was read before; lists and texts are empty.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/community_data_keys.h"
#include "qmx_vyra/src/base/contact_base.h"
#include "qmx_vyra/src/base/message_records.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace osn
{
class AppNode;
class SocialNode;

// One discovered community.
struct CommunitySession
{
    int64_t time = 0;   // of its newest announcement
    int32_t flags = -1; // not known yet
    bool pictured = false;
    std::string link;
};

class DiscoveryApp
{
public:
    static constexpr osn_scenario SCENARIO = 2;
    static constexpr uint16_t ANNOUNCE_ACTION = 4096;
    static constexpr int64_t ANNOUNCE_INTERVAL_MS = 43'200'000;
    static constexpr uint32_t POPULATE_MAX = 20;

    DiscoveryApp(AppNode& node, SocialNode& records);
    DiscoveryApp(const DiscoveryApp&) = delete;
    DiscoveryApp& operator=(const DiscoveryApp&) = delete;

    bool Init();
    // Forgets the discovered communities and the hidden addresses; the settings stay.
    void Term();
    // Records an announcement; always false: announcements are never shown.
    bool OnMessage(osn_contact contact, const osn_message* message);
    // Announces the community unless it was heard of within 12 hours.
    void AnnounceCommunity(osn_contact community);
    // A JSON array of at most 20 community links, escaped; empty without any.
    std::string Populate(bool skip_feeds, bool include_unsafe);
    std::string Recommend();
    std::string ListWebrtcServer();
    // The compact JSON of the named platform parameter, empty when there is none.
    std::string PlatformParam(const rt::String_Ref& name);
    std::string CloudConfig();
    void Hide(const ContactAddress& address);
    void Unhide(const ContactAddress& address);

    bool _RefreshDiscoveryACL();
    void _RefreshOwnedACL();
    bool _RefreshOrderACL();
    bool _RefreshBlackACL();
    // The community's flags masked; -1000 for no link, -1 without a profile.
    int32_t _GetCommunityFlag(const rt::String_Ref& link, osn_community_flag mask);
    bool _IsLinkKeyExist(const rt::String_Ref& link, uint32_t slot);
    std::vector<std::shared_ptr<CommunitySession>> _DumpPublicCommunity(uint32_t maximum, bool skip_feeds,
                                                                        bool include_unsafe);
    // The listing weight of a community; 0 or less leaves it out.
    int64_t _Weight(const ContactAddress& address);

private:
    AppNode& _node;
    SocialNode& _records;
    os::CriticalSection _lock;
    std::map<ContactAddress, std::shared_ptr<CommunitySession>> _discovered;
    std::map<ContactAddress, int64_t> _order;
    std::set<ContactAddress> _hidden, _owned;
    std::string _webrtc_servers = "[]", _platform, _cloud;

    bool _LoadSetting(uint32_t slot, std::string& out);
};

namespace _details
{
// The community link inside an announcer's text, from its prefix to "]]"; empty when none.
rt::String_Ref ExtractCommunityLink(const rt::String_Ref& text);
} // namespace _details
} // namespace osn
