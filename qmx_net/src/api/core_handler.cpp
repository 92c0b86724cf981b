// The core's local-API modules "core" and "swarm".
#include "Nubo/core/os/codec/base32.h"
#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_net/src/address_text.h"
#include "qmx_net/src/api/api_text.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/dht/dht_address.h"
#include "qmx_net/src/dht/mainline_dht.h"
#include "qmx_net/src/gdp/gossip_data_propagation.h"
#include "qmx_net/src/gossip_nettime.h"
#include "qmx_net/src/local_swarm.h"
#include "qmx_net/src/mlt/mlt.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_contacts_repository.h"
#include "qmx_net/src/mrc/mrc_media_core.h"
#include "qmx_net/src/net_log.h"
#include "qmx_net/src/netsvc_core.h"
#include "qmx_net/src/netsvc_events.h"
#include "qmx_net/src/storage/unified_storage_factory.h"
#include "qmx_net/src/swarm_broadcast.h"

#include <algorithm>
#include <string>
#include <vector>

namespace jxq
{
namespace
{
// These numbers reach API callers as error codes, so a value in use must keep its meaning. 101 to
// 109 answer "init", except 108, which answers "load_delayed"; 107 also answers the swarm
// requests, and 124 to 126 answer only those. LocalApi's routing errors are 1 to 3 and stay clear
// of this range.
enum : uint32_t
{
    API_ERR_SHUTDOWN = 101,
    API_ERR_INITIALIZED = 102,
    API_ERR_NO_STORAGE_DIR = 103,
    API_ERR_UNEXPECTED_KEY = 105,
    // Sent when "mrc" comes without "default_swarm" and the core has no default swarm of its own;
    // either one is enough.
    API_ERR_NO_DEFAULT_SWARM = 106,
    API_ERR_BAD_DHT_ADDRESS = 107,
    API_ERR_NOT_INITIALIZED = 108,
    API_ERR_NOT_SPECIFIED = 109,
    API_ERR_NO_RELAY = 124,
    // The relay answered false to Join; the next code is the same for Leave.
    API_ERR_JOIN_REFUSED = 125,
    API_ERR_NOT_EXTENDED = 126,
};

// Passed to _Join when "init" names a "default_swarm". A "swarm.join" request goes through the
// relay's Join and does not use it.
constexpr uint32_t RELAY_SWARM_PEERS = 8;

using api_text::Text;
using api_text::Unquoted;

// The compiler's "Mmm dd yyyy hh:mm:ss" with its double spaces made single.
std::string VersionText()
{
    // __DATE__ pads a one-digit day with a space, which is where the double space comes from. Both
    // macros give the moment this source was compiled, so rebuilding other sources alone leaves
    // the text unchanged.
    std::string text = "version 1.1, build " __DATE__ " " __TIME__;
    // The search starts over after each erased character, so a longer run of spaces also shrinks
    // to one.
    for(size_t at; (at = text.find("  ")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// The "+upnp" ending appears only for the private and intranet states; a mapped port changes
// nothing for "public", and a state outside the three named ones reads "disconnected".
const char* InternetWord(uint32_t state, bool mapped)
{
    switch(state)
    {
    case NETWORK_PRIVATE: return mapped ? "private+upnp" : "private";
    case NETWORK_INTRANET: return mapped ? "intranet+upnp" : "intranet";
    case NETWORK_PUBLIC: return "public";
    default: return "disconnected";
    }
}

// The gossip layer's figures as [bytes, count] pairs.
std::string TransferStatus(const GdpWorkload& w)
{
    // Appended piece by piece: a chain of string sums draws a false overlap warning in the
    // optimised build.
    std::string status;
    // An empty text means this is the first pair, so it also opens the object; later pairs start
    // with a comma. With 2048 bytes and a count of 3 the first call writes {"request":[2048,3]. At
    // least one call is needed, or the closing brace below would stand alone.
    auto pair = [&](const char* name, const GdpWorkloadFigure& f)
    {
        status.append(status.empty() ? "{\"" : ",\"").append(name).append("\":[");
        status.append(std::to_string(f.Bytes)).append(",").append(std::to_string(f.Count)).append("]");
    };
    // The words callers read differ from the field names: Added goes out as "request", Working as
    // "syncing", Dropped as "discard".
    pair("request", w.Added);
    pair("finish", w.Finished);
    pair("syncing", w.Working);
    pair("discard", w.Dropped);
    return status + "}";
}

// A storage word of "flags" counts when it stands in double quotes after the array's "[".
bool HasFlag(const rt::String_Ref& flags, const char* word)
{
    // The quotes are part of the search, so a word matches only whole. In ["db_single"] the match
    // is at index 1 and counts; a bare "db_single" outside an array matches at 0 and does not.
    std::string all = Text(flags), quoted = std::string("\"") + word + "\"";
    size_t at = all.find(quoted);
    return at != std::string::npos && at > 0;
}

// The order of the tests settles conflicts: "db_dedicate" beats "db_separate", which beats
// "db_single". With none of them, or without "flags" at all, the mode is 0, the same as for
// "db_separate".
int StorageMode(const rt::String_Ref& flags)
{
    if(HasFlag(flags, "db_dedicate"))
        return 1;
    if(HasFlag(flags, "db_separate"))
        return 0;
    if(HasFlag(flags, "db_single"))
        return 2;
    return 0;
}

// What "init" asked for, noted before anything is switched on.
struct InitRequest
{
    bool Relay = false, KeyValues = false, DelayLoad = false;
    // These stay at -1 when their section is not in the request, and _ApiInit hands them to the
    // storage factory in that state. Once a section is read its mode is 0, 1 or 2.
    int RelayMode = -1, KeyValueMode = -1;
    std::string MessageDir, MediaDir, KeyValueDir, AppName;
    bool HasAppName = false;
    // True only when "default_swarm" was present and parsed, so DefaultSwarm holds a usable
    // address exactly when this is set.
    bool DefaultSwarmGiven = false;
    DhtAddress DefaultSwarm{};
    bool Hob = false, Mlt = false, Gdp = false, Lsm = false, Pbc = false;
};

// Reads the arguments; on a fault, the error's code and parameter.
bool ReadInit(const rt::String_Ref& arguments, bool has_default_swarm, InitRequest& r, uint32_t& code,
              std::string& parameter)
{
    // It returns false so that callers can leave with "return fail(...)". The first fault ends the
    // reading and may leave the request half filled, so the caller must not use it after false.
    auto fail = [&](uint32_t c, const std::string& p)
    {
        code = c;
        parameter = p;
        return false;
    };
    // Keys may come in any order, and the flags only gather wishes here; no module is touched
    // before the whole object has been read.
    rt::JsonObject args(arguments);
    for(rt::JsonKeyValuePair pair; args.GetNextKeyValuePair(pair);)
    {
        rt::String_Ref key = pair.GetKey();
        if(key == "mrc" && !r.Relay)
        {
            rt::JsonObject sub(pair.GetValueRaw());
            bool found = false;
            // "msgs_dir" has to be present, but an empty value passes this test. The relay counts
            // as asked for only after that.
            rt::String_Ref dir = sub.GetValue("msgs_dir", found);
            if(!found)
                return fail(API_ERR_NO_STORAGE_DIR, "mrc.msgs_dir");
            r.Relay = true;
            r.MessageDir = Text(dir);
            r.MediaDir = Text(sub.GetValue("media_dir"));
            // A media directory brings in the gossip data module even without a "gdp" key. The
            // "or" keeps an earlier "gdp" wish when the directory is empty.
            r.Gdp |= !r.MediaDir.empty();
            rt::String_Ref flags = sub.GetValueRaw("flags");
            r.DelayLoad = HasFlag(flags, "delay_load");
            r.RelayMode = StorageMode(flags);
            // This look-up reuses "found", which from here on tells whether a swarm was named and
            // no longer whether "msgs_dir" was there.
            rt::String_Ref swarm = sub.GetValue("default_swarm", found);
            // A named swarm that does not parse is an error and never falls back to the core's
            // default swarm; the bad text goes back as the parameter.
            if(found && !r.DefaultSwarm.FromString(swarm))
                return fail(API_ERR_BAD_DHT_ADDRESS, Text(swarm));
            r.DefaultSwarmGiven = found;
            if(!found && !has_default_swarm)
                return fail(API_ERR_NO_DEFAULT_SWARM, {});
        }
        else if(key == "kvs" && !r.KeyValues)
        {
            rt::JsonObject sub(pair.GetValueRaw());
            bool found = false;
            rt::String_Ref dir = sub.GetValue("kv_dir", found);
            if(!found)
                return fail(API_ERR_NO_STORAGE_DIR, "kvs.kv_dir");
            // Key-value storage needs the gossip data module as well, so asking for "kvs" alone
            // also puts "gdp" into the reply.
            r.KeyValues = r.Gdp = true;
            r.KeyValueDir = Text(dir);
            r.KeyValueMode = StorageMode(sub.GetValueRaw("flags"));
        }
        else if(key == "mrc" || key == "kvs")
            continue; // only the first counts
        else if(key == "hob")
            r.Hob = true;
        else if(key == "mlt")
            r.Mlt = true;
        else if(key == "gdp")
            r.Gdp = true;
        else if(key == "pbc")
            r.Pbc = true;
        else if(key == "lsm")
            r.Lsm = true;
        else if(key == "app_name")
        {
            r.AppName = Text(pair.GetValue());
            r.HasAppName = true;
        }
        else
            return fail(API_ERR_UNEXPECTED_KEY, Text(key));
    }
    // This is tested after the loop because "app_name" may stand anywhere. A missing and an empty
    // name fail alike, and a fault in another key is reported before this one.
    if(!r.HasAppName || r.AppName.empty())
        return fail(API_ERR_NOT_SPECIFIED, "app_name");
    return true;
}

const char* Bool(bool value) { return value ? "true" : "false"; }

// The object must already start with "{": a size above 1 means a member is in place and a comma is
// due. So "{" becomes {"hob":true and a second call adds ,"mlt":true.
void AppendKey(std::string& object, const char* key, bool value)
{
    object += object.size() > 1 ? "," : "";
    object += std::string("\"") + key + "\":" + Bool(value);
}

// One entry of "swarms": the default mark, then the peer counts of the DHT's join for the swarm.
std::string SwarmEntry(bool is_default, const MainlineDHT* dht, uint32_t swarm_id)
{
    std::string entry = "{";
    if(is_default)
        AppendKey(entry, "default", true);
    // The peer counts are written only when the DHT has a join for this id. Otherwise the entry is
    // {} or {"default":true}, which lets a reader tell "no join" from a join with zero peers.
    if(dht && dht->_JoinSwarmTxns().Get(swarm_id))
    {
        const DhtSwarmPeerList& peers = dht->GetSwarmPeers(swarm_id);
        uint32_t forward = peers.forward_count, backward = peers.backward_count;
        entry += std::string(entry.size() > 1 ? "," : "") + "\"forward_peers\":" + std::to_string(forward) +
                 ",\"backward_peers\":" + std::to_string(backward);
    }
    return entry + "}";
}
// The bare text, without one pair of enclosing single or double quotes.

// Appended piece by piece, as TransferStatus is.
void AppendPair(std::string& out, const char* name, int64_t bytes, int64_t items)
{
    // Each pair starts with a comma, the first one too, so the caller has to drop the leading one,
    // as RelayStatus does with substr(1).
    out.append(",\"").append(name).append("\":[").append(std::to_string(bytes)).append(",");
    out.append(std::to_string(items)).append("]");
}

// ,"mrc":{"user":{"pk","name"},"media":{"total","avail","miss"}}, each part when it exists.
std::string RelayStatus(MessageRelayCore& relay)
{
    std::string parts;
    MrcContactsRepository* contacts = relay.GetContactsRepository();
    // An id of 0 means there is no own user yet. The key is then null and the "user" part is left
    // out, as it also is when the profile cannot be read.
    const uint64_t me = contacts ? contacts->GetMyself() : 0;
    MrcContactProfile profile;
    const PublicKey* key = me ? contacts->GetPublicKey(me) : nullptr;
    if(key && contacts->GetProfile(me, profile))
    {
        // 32 bytes are 256 bits, and at 5 bits a character that takes 52 characters. The array is
        // zeroed, so the text is terminated whatever the encoder writes behind it.
        char pk[64] = {}; // 52 characters for 32 bytes
        os::Base32CrockfordEncodeLowercase(pk, key->Bytes, sizeof(key->Bytes));
        // The key needs no escaping, as the Base32 letters and digits cannot break a JSON string.
        // The name is free text, so it goes through JsonEscapeString, which supplies the quotes
        // too.
        parts.append("\"user\":{\"pk\":\"").append(pk).append("\",\"name\":");
        parts.append(Text(rt::JsonEscapeString(profile.GetName(), true))).append("}");
    }
    if(relay.GetMediaCore())
    {
        const MrcMediaWorkload w = relay.GetMediaWorkload();
        std::string media;
        AppendPair(media, "total", w.TotalBytes, w.TotalCount);
        AppendPair(media, "avail", w.AvailableBytes, w.AvailableCount);
        AppendPair(media, "miss", w.MissingBytes, w.MissingCount);
        parts.append(parts.empty() ? "" : ",").append("\"media\":{").append(media.substr(1)).append("}");
    }
    // The result starts with a comma because it is appended to a status object that already has
    // members. With neither part present it is ,"mrc":{}.
    std::string status = ",\"mrc\":{";
    return status.append(parts).append("}");
}
} // namespace

void NetworkServiceCore::_CreateLocalApi()
{
    _api = new LocalApi(*this, _seam.console);
    _api->GetCommandHandler().SetExtension("net", this, &NetworkServiceCore::_OnExecuteCommand);
    _api->GetCommandHandler().SetExtension("mlt", this, &NetworkServiceCore::_OnExecuteTunnelCommand);
    // This object serves both module names, so OnApiInvoke has to tell them apart by the request's
    // name.
    _api->SetApiHandler("core", this);
    // Without the DHT the "swarm" module is not registered, and LocalApi then answers its requests
    // with error 2 before they get here.
    if(_dht)
        _api->SetApiHandler("swarm", this);
}

// Through the core, so a stop that deletes the tunnels waits for a running command.
bool NetworkServiceCore::_OnExecuteTunnelCommand(const os::CommandLine& cmd, rt::String& out)
{
    os::ReadWriteMutex::Holder<false> modules(_module_lock);
    return _mlt && _mlt->_OnExecuteCommand(cmd, out);
}

bool NetworkServiceCore::_OnExecuteGossipDataCommand(const os::CommandLine& cmd, rt::String& out)
{
    os::ReadWriteMutex::Holder<false> modules(_module_lock);
    return _gdp && _gdp->_OnCommand(cmd, out);
}

// The result tells whether the action is known, not whether it succeeded: an error reply sent here
// still returns true. On false nothing has been sent, and LocalApi answers with error 3.
bool NetworkServiceCore::OnApiInvoke(const rt::String_Ref& action, const rt::String_Ref& arguments,
                                     LocalApiResponder* responder)
{
    bool swarm = responder->GetRequestName().StartsWith("swarm.");
    // Outside the module lock: a sink of CORE_EXIT may stop the core on this thread.
    if(!swarm && action == "shutdown")
        return _ApiShutdown(responder), true;
    // "init" may make modules, which takes the lock alone.
    if(!swarm && action == "init")
    {
        os::ReadWriteMutex::Holder<true> modules(_module_lock);
        return _ApiInit(arguments, responder), true;
    }
    // The remaining actions share the lock. They may run side by side, while "init", which needs
    // it alone, waits for them and they for it.
    os::ReadWriteMutex::Holder<false> modules(_module_lock);
    if(swarm)
        return OnApiInvokeSwarm(action, arguments, responder);
    if(action == "status")
        OnApiInvokeStatus(action, responder);
    else if(action == "ver")
    {
        responder->SendJsonReturnBegin().Text() += rt::JsonEscapeString(rt::String_Ref(VersionText()), true);
        responder->SendJsonReturnEnd();
    }
    else if(action == "load_delayed")
    {
        // "init" has to come first, because the relay whose media core may be waiting is started
        // there.
        if(!_api_initialized)
            return responder->SendError(API_ERR_NOT_INITIALIZED), true;
        if(_paused)
            ResumeDataService();
        // This is read before the resume, so the reply tells whether this call found a media core
        // waiting. A repeated call with nothing left to resume answers {}.
        const bool resumed = _mrc && _mrc->IsMediaCoreDelayed();
        if(resumed)
            _mrc->ResumeMediaCore();
        responder->SendJsonReturnBegin().Text() += resumed ? "{\"mds\":true}" : "{}";
        responder->SendJsonReturnEnd();
    }
    else if(action == "time")
        _ApiTime(responder);
    else
        return false;
    return true;
}

void NetworkServiceCore::_ApiShutdown(LocalApiResponder* responder)
{
    JXQ_LOG(os::LOG_CONSOLE | os::LOG_FILE | os::LOG_NORMAL, rt::String_Ref("[API]: core shutdown ..."));
    _RaiseExit();
    CoreEvent(MODULE_CORE, CORE_EXIT);
    responder->SendJsonReturnBegin().Text() += "true";
    responder->SendJsonReturnEnd();
}

// Without the network clock the offset and the stage read 0.
void NetworkServiceCore::_ApiTime(LocalApiResponder* responder)
{
    // The callback answers true each time, so under the polling rule in local_api.h the request
    // stays parked and every poll sends a fresh reading.
    responder->YieldPolling(
        [this](LocalApiResponder* poll)
        {
            int64_t offset = 0;
            int32_t stage = 0;
            {
                // A poll runs on a later tick, when OnApiInvoke no longer holds the module lock,
                // so the callback takes it itself. The values are copied out and the lock is
                // released before the reply is written.
                os::ReadWriteMutex::Holder<false> modules(_module_lock);
                if(_gnt)
                    offset = _gnt->GetOffset(), stage = _gnt->GetStage();
            }
            poll->SendJsonReturnBegin().Text() += rt::String_Ref(
                "{\"time\":" + std::to_string(GetNetworkTime()) + ",\"deviation\":" + std::to_string(offset) +
                ",\"stablity\":" + std::to_string(stage) + "}");
            poll->SendJsonReturnEnd();
            return true;
        });
}

void NetworkServiceCore::OnApiInvokeStatus(const rt::String_Ref&, LocalApiResponder* responder)
{
    // OnApiInvoke holds the module lock shared during this call, so a module pointer tested below
    // stays valid while it is used.
    uint32_t mask = GetStartMask();
    std::string modules;
    auto add_module = [&](bool on, const char* word)
    {
        if(on)
            modules += std::string(modules.empty() ? "\"" : ",\"") + word + "\"";
    };
    // These four are judged by their bit in the start mask, the ones after them by whether their
    // object exists. A module that "init" made therefore shows up at once, whatever the mask says.
    add_module(mask & NETSVC_PBC, "pbc");
    add_module(mask & NETSVC_CON, "con");
    add_module(mask & NETSVC_NAT, "nat");
    add_module(mask & NETSVC_HOB, "hob");
    add_module(_gnt, "gnt");
    add_module(_dht, "dht");
    add_module(_lsm, "lsm");
    add_module(_gdp, "gdp");
    add_module(_mlt, "mlt");
    add_module(_mrc, "mrc");
    add_module(_mrc && _mrc->GetMediaCore(), "dms");
    // "initialized" and "internet" are always written, so every optional part after them can begin
    // with a comma.
    std::string status = std::string("{\"initialized\":") + Bool(_api_initialized) + ",\"internet\":\"" +
                         InternetWord(GetConnectionState(), GetPortMappingState() == PORTMAP_MAPPED) + "\"";
    if(_gnt)
        status += ",\"net_time\":[" + std::to_string(GetNetworkTime()) + "," +
                  std::to_string(_gnt->GetOffset()) + "," + Bool(_gnt->IsStable()) + "," +
                  Bool(_gnt->IsCasting()) + "]";
    if(_dht)
        status += ",\"dht_nodes\":[" + std::to_string(_dht->GetRoutingTableSize()) + "," +
                  std::to_string(_dht->GetRoutingTableSizeIPv6()) + "]";
    if(_lsm)
    {
        const LocalSwarm::PeerList* nearby = _lsm->GetPeerList();
        // A missing peer list counts as 0 neighbours; without the module the key itself is absent.
        status += ",\"nearby\":" + std::to_string(nearby ? nearby->Count : 0);
    }
    status += ",\"modules\":[" + modules + "]";
    if(_smb)
        status += ",\"swarms\":" + _SwarmsStatus();
    if(_gdp)
        status += ",\"transfer\":" + TransferStatus(_gdp->GetWorkload());
    if(_mrc)
        status += RelayStatus(*_mrc);
    status += "}";
    responder->SendJsonReturnBegin().Text() += rt::String_Ref(status);
    responder->SendJsonReturnEnd();
}

// The caller holds the module lock alone, because modules are made and pointers set here.
// Everything that can be refused with an error is checked before the first change, so a caller may
// correct its arguments and try again.
void NetworkServiceCore::_ApiInit(const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    if(!IsRunning())
        return responder->SendError(API_ERR_SHUTDOWN);
    if(_api_initialized)
        return responder->SendError(API_ERR_INITIALIZED);
    InitRequest r;
    uint32_t code = 0;
    std::string parameter;
    // The core's own default swarm counts only when the swarm object exists and its id is not 0.
    if(!ReadInit(arguments, _smb && _smb->GetDefaultSwarmId(), r, code, parameter))
        return responder->SendError(code, rt::String_Ref(parameter));

    SetAppNames(rt::String_Ref(r.AppName), nullptr, nullptr);
    std::string reply = "{";
    // A module not asked for gets no key at all. One that was asked for but could not be made gets
    // false and no bit, so a partly successful "init" still answers with a normal reply that the
    // caller must read key by key.
    auto switch_on = [&](bool asked, const char* key, uint32_t bit, bool available)
    {
        if(!asked)
            return;
        if(available)
        {
            _start_mask.fetch_or(bit);
            // The module bits are cut to 16 here. A bit above 0x8000 would reach the start mask
            // but be lost from the node description.
            _node_desc.SetModuleBits(uint16_t(_node_desc.GetModuleBits() | bit));
        }
        AppendKey(reply, key, available);
    };
    switch_on(r.Hob, "hob", NETSVC_HOB, true);
    // A module made when the core started is kept, and only its bits and its reply key are added.
    if(r.Mlt && !_mlt)
        _mlt = new MultiLinkTunnels(this);
    switch_on(r.Mlt, "mlt", NETSVC_MLT, true);
    // This module needs the swarm object. Without it the pointer stays null and the reply says
    // "gdp":false.
    if(r.Gdp && !_gdp && _smb)
        _gdp = new GossipDataPropagation(this, 0);
    switch_on(r.Gdp, "gdp", NETSVC_GDP, _gdp != nullptr);
    if(r.Lsm)
    {
        if(!_lsm)
            _lsm = new LocalSwarm(this, _node_desc);
        // This runs for an existing module as well as for a new one.
        _UpdateLocalSwarmBroadcastAddresses();
    }
    switch_on(r.Lsm, "lsm", NETSVC_LSM, true);
    switch_on(r.Pbc, "pbc", NETSVC_PBC, true);
    // One factory serves both the relay and the key-value stores; the side not asked for passes an
    // empty directory and mode -1. It has to be made before _StartRelay, which refuses to work
    // without it.
    if(r.Relay || r.KeyValues)
        _storage_factory = AllocateUnifiedStorageFactory(
            rt::String_Ref(r.MessageDir), RocksMergeMode(r.RelayMode), rt::String_Ref(r.MediaDir),
            rt::String_Ref(r.KeyValueDir), RocksMergeMode(r.KeyValueMode));
    bool relay = false;
    if(r.Relay)
    {
        relay = _StartRelay(r.DefaultSwarmGiven ? &r.DefaultSwarm : nullptr, r.DelayLoad);
        AppendKey(reply, "mrc", relay);
        // "mds" is written only when a media directory was given and the relay started, and it
        // tells whether the media core exists at this moment.
        if(relay && !r.MediaDir.empty())
            AppendKey(reply, "mds", _mrc->GetMediaCore() != nullptr);
    }
    // The factory stays for the key-value stores when they asked.
    bool key_values = r.KeyValues && _storage_factory;
    if(r.KeyValues)
        AppendKey(reply, "kvs", key_values);
    if(!key_values && !relay && _storage_factory)
    {
        _storage_factory->Release();
        _storage_factory = nullptr;
    }
    // The keys follow the order of this code, not of the request. Asking for "hob" and for "mrc"
    // with a media directory gives {"hob":true,"gdp":true,"mrc":true,"mds":true} when all goes
    // well.
    reply += "}";
    responder->SendJsonReturnBegin().Text() += rt::String_Ref(reply);
    responder->SendJsonReturnEnd();
    // This is set even if some modules answered false, so a later "init" gets error 102 and cannot
    // ask for the missing ones.
    _api_initialized = true;
}

// Each swarm once, under its address: the table may map one address to two ids.
std::string NetworkServiceCore::_SwarmsStatus() const
{
    std::vector<DhtAddress> addresses;
    _smb->GetSwarmAddresses(addresses);
    uint32_t default_id = _smb->GetDefaultSwarmId();
    std::string swarms = "{";
    std::vector<uint32_t> written;
    for(const DhtAddress& address : addresses)
    {
        // The id is looked up again for each address, and 0 means the address has no swarm now, so
        // it is skipped.
        uint32_t id = _smb->GetSwarmIdFromAddress(address);
        if(!id || std::find(written.begin(), written.end(), id) != written.end())
            continue;
        written.push_back(id);
        swarms += std::string(swarms.size() > 1 ? "," : "") + "\"" + Text(tos(address)) +
                  "\":" + SwarmEntry(id == default_id, _dht, id);
    }
    return swarms + "}";
}

bool NetworkServiceCore::OnApiInvokeSwarm(const rt::String_Ref& action, const rt::String_Ref& arguments,
                                          LocalApiResponder* responder)
{
    const bool join = action == "join";
    // An unknown action is turned down before the relay is looked at, so it gets LocalApi's error
    // 3 even when there is no relay.
    if(!join && action != "leave")
        return false;
    if(!_mrc)
        return responder->SendError(API_ERR_NO_RELAY), true;
    // "join" takes an object with "address", "leave" the bare address, maybe in one pair of quotes.
    const std::string text =
        join ? Text(rt::JsonObject(arguments).GetValue("address")) : Unquoted(Text(arguments));
    DhtAddress swarm;
    if(!swarm.FromString(rt::String_Ref(text)))
        return responder->SendError(API_ERR_BAD_DHT_ADDRESS, rt::String_Ref(text)), true;
    if(join ? !_mrc->Join(swarm) : !_mrc->Leave(swarm))
        return responder->SendError(join ? API_ERR_JOIN_REFUSED : API_ERR_NOT_EXTENDED), true;
    responder->SendVoid();
    return true;
}

// The relay on its swarm: the default one, or the one "default_swarm" names, joined here. The
// relay made at start is started here; a relay started already stays as it is and reports false.
bool NetworkServiceCore::_StartRelay(const DhtAddress* swarm, bool delay_load)
{
    // An id of 0 stands for "no swarm": there is no swarm object, the join gave none, or the core
    // has no default. All of them end in false below.
    uint32_t swarm_id = 0;
    if(_smb)
        swarm_id =
            swarm ? _smb->_Join(*swarm, nullptr, RELAY_SWARM_PEERS, {}, nullptr) : _smb->GetDefaultSwarmId();
    if(!swarm_id || !_storage_factory)
        return false;
    if(!_mrc)
        _mrc = new MessageRelayCore(*this);
    // The factory is handed over here, so _ApiInit must keep it when this answers true.
    return _mrc->Init(swarm_id, _storage_factory, delay_load);
}
} // namespace jxq
