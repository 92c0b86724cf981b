/*
 * Keeps three sets in memory in step with two stored records. A record from the store is loaded,
 * unpacked if it is the private one, and merged into the sets; a local change is applied to its
 * set first and then written back as part of the whole record. Changes to the hidden addresses are
 * also passed to the host's discovery side. Several methods call Save or SavePublicProfile while
 * holding the lock, so it has to stay recursive.
 */
#include "qmx_vyra/src/base/preference_manager.h"

#include "Nubo/core/os/log.h"
#include "qmx_extern_libs/include/simple/json.h"
#include "qmx_vyra/src/base/lzma.h"
#include "qmx_vyra/src/base/sticker_error.h"
#include "qmx_vyra/src/replica/dkvs/dkvs_key.h"

#include <string>
#include <string_view>

namespace osn
{
namespace
{
using Hold = os::CriticalSection::Holder;

std::string_view View(const rt::String_Ref& text) { return {text.Begin(), size_t(text.GetLength())}; }
} // namespace

bool PreferenceManager::Init()
{
    // The order matters: the sets are ended first so that nothing from an earlier sign-in is
    // merged, and both records are loaded before the last step, which copies hidden addresses into
    // the block list and would otherwise find nothing to copy.
    Term();
    OnDkvsStoreUpdated(false);
    OnPublicProfileUpdated();
    AppendHideAddressToBlockControl();
    return true;
}

void PreferenceManager::Term()
{
    Hold hold(_lock);
    _hidden.Term();
    _blocked.Term();
    _stickers.Term();
}

bool PreferenceManager::LoadFrom(const rt::String_Ref& text, bool save_if_grown)
{
    simple::json document;
    if(!document.parse(View(text)) || !document.is_object())
        return false;
    Hold hold(_lock);
    // A missing or null member is skipped and is no error, since _Document itself starts both
    // members as null.
    const auto hidden = document.find("addr_hide");
    if(hidden != document.end() && hidden->is_array())
    {
        const int64_t added =
            _hidden.Merge(*hidden, [this](const AddressBytes& a) { _host.DiscoveryHide(a); });
        // A negative count reports a value of the wrong type; the stickers are then not looked at.
        if(added < 0)
            return false;
        if(added > 0 && save_if_grown)
            Save();
    }
    const auto stickers = document.find("sticker");
    if(stickers != document.end() && stickers->is_object() && _stickers.Merge(*stickers) < 0)
        return false;
    return true;
}

std::string PreferenceManager::_Document() const
{
    // Both members are created as null beforehand, so the document has both keys whatever the sets
    // write.
    nlohmann::json document = {{"addr_hide", nullptr}, {"sticker", nullptr}};
    _hidden.SaveTo(document["addr_hide"]);
    _stickers.SaveTo(document["sticker"]);
    return document.dump();
}

bool PreferenceManager::Save()
{
    Hold hold(_lock);
    // The text is made under the lock, so hidden addresses and stickers in one document belong to
    // the same moment.
    const std::string document = _Document();
    std::string packed;
    if(!lzma::encode_with_length(document.data(), document.size(), packed))
        return false;
    // The store drops larger values without a word; saying so keeps a caller from taking the
    // preferences for saved.
    if(packed.size() > DKVS_VALUE_SIZE_MAX)
    {
        const std::string line = "preferences not saved: " + std::to_string(packed.size()) +
                                 " bytes packed, over the store's limit of " +
                                 std::to_string(DKVS_VALUE_SIZE_MAX);
        os::LogWrite(line.c_str(), __FILE__, __LINE__, __func__,
                     os::LOG_CONSOLE | os::LOG_FILE | os::LOG_WARNING);
        return false;
    }
    _host.SavePrivateRecord(PreferenceHost::PREFERENCES_SLOT, _host.GetNetworkTime(), packed.data(),
                            uint32_t(packed.size()), TTL_DAYS);
    return true;
}

void PreferenceManager::OnDkvsStoreUpdated(bool save_if_grown)
{
    // A record that is absent or does not unpack leaves the sets as they are.
    std::string packed, text;
    if(!_host.LoadPrivateRecord(PreferenceHost::PREFERENCES_SLOT, packed) ||
       !lzma::decode_with_length(packed.data(), packed.size(), text))
        return;
    LoadFrom(rt::String_Ref(text), save_if_grown);
}

bool PreferenceManager::_LoadProfile(nlohmann::json& profile)
{
    std::string text;
    if(!_host.LoadPublicRecord(PreferenceHost::PROFILE_SLOT, text))
        return false;
    simple::json parsed;
    if(!parsed.parse(text) || !parsed.is_object())
        return false;
    // Moves the parsed value out through its nlohmann::json base, which spares a deep copy; on the
    // false paths the caller's profile is untouched.
    profile = std::move(static_cast<nlohmann::json&>(parsed));
    return true;
}

void PreferenceManager::OnPublicProfileUpdated()
{
    nlohmann::json profile;
    if(!_LoadProfile(profile))
        return;
    // A profile without a "blocklist" array changes nothing, so blocks already held in memory
    // stay.
    const auto list = profile.find("blocklist");
    if(list == profile.end() || !list->is_array())
        return;
    Hold hold(_lock);
    _blocked.Merge(*list);
}

// Reads the stored profile again before writing, so that its other members, such as those another
// device changed, are carried over and not overwritten from memory.
void PreferenceManager::SavePublicProfile()
{
    nlohmann::json profile;
    if(!_LoadProfile(profile))
        return;
    std::string text;
    {
        // This hold ends before the store write, but a caller such as BlockControl_Block still has
        // the lock at that point.
        Hold hold(_lock);
        _blocked.SaveTo(profile);
        text = profile.dump();
    }
    _host.SavePublicRecord(PreferenceHost::PROFILE_SLOT, _host.GetNetworkTime(), text.data(),
                           uint32_t(text.size()), TTL_DAYS);
}

void PreferenceManager::AppendHideAddressToBlockControl()
{
    bool changed = false;
    {
        Hold hold(_lock);
        // Time 0 has the smallest possible |tm|, so by the merge rule such an entry gives way to a
        // dated one. The flag gathers the results so that the profile is written at most once,
        // after the loop.
        for(const AddressBytes& address : _hidden.ExportAddress())
            changed |= _blocked.Add(address, 0, nullptr);
    }
    if(changed)
        SavePublicProfile();
}

bool PreferenceManager::BlockControl_Block(const AddressBytes& address, const AddressBytes& entry, int64_t tm)
{
    Hold hold(_lock);
    bool changed = false;
    // The two sets are tested separately because an address may be in one and not the other. If it
    // is already hidden but not yet blocked, only the public profile is written and the answer is
    // still true.
    if(_hidden.Add(address))
    {
        _host.DiscoveryHide(address);
        Save();
        changed = true;
    }
    if(_blocked.Add(address, tm ? tm : _host.GetNetworkTime(), &entry))
    {
        SavePublicProfile();
        changed = true;
    }
    return changed;
}

bool PreferenceManager::BlockControl_Unblock(const AddressBytes& address)
{
    Hold hold(_lock);
    bool changed = false;
    if(_hidden.Remove(address))
    {
        _host.DiscoveryUnhide(address);
        Save();
        changed = true;
    }
    // The removal carries the network time so that it can compete by |tm| with entries for the
    // same address from other devices.
    if(_blocked.Remove(address, _host.GetNetworkTime()))
    {
        SavePublicProfile();
        changed = true;
    }
    return changed;
}

bool PreferenceManager::BlockControl_List(const AddressBytes& address, nlohmann::json& out)
{
    Hold hold(_lock);
    return _blocked.List(address, true, out);
}

bool PreferenceManager::UnhideAddress(const AddressBytes& address)
{
    Hold hold(_lock);
    // Discovery is told even if the address is not in the hidden set, unlike in
    // BlockControl_Unblock. An address that was hidden but not blocked is shown again and saved,
    // yet the answer is false.
    _host.DiscoveryUnhide(address);
    if(_hidden.Remove(address))
        Save();
    if(!_blocked.Remove(address, _host.GetNetworkTime()))
        return false;
    SavePublicProfile();
    return true;
}

bool PreferenceManager::HideAddress(const AddressBytes&) { return false; }

bool PreferenceManager::IsHidden(const AddressBytes& address)
{
    Hold hold(_lock);
    // Both sets are asked, since a block merged from the public profile does not add the address
    // to the hidden set.
    return _hidden.Find(address) || _blocked.Find(address);
}

rt::String PreferenceManager::StickerUpdate(const rt::String_Ref& request)
{
    Hold hold(_lock);
    const int32_t code = _stickers.Update(request);
    // Only code 0 leads to a save; the answer is built from the code in either case.
    if(code == 0)
        Save();
    return rt::String_Ref(StickerErrorAnswer(code));
}

rt::String PreferenceManager::StickerQuery(const rt::String_Ref& request)
{
    Hold hold(_lock);
    return _stickers.Query(request);
}

rt::String PreferenceManager::StickerLoadImage(const rt::String_Ref& id)
{
    Hold hold(_lock);
    return _stickers.LoadImage(id);
}
} // namespace osn
