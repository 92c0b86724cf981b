#pragma once
// osn::PreferenceManager: the signed-in user's hidden addresses, block list and sticker document,
// kept the same on all of the user's devices through the replicated store. The hidden addresses
// and the stickers form the private preferences document, {"addr_hide":[...] or null,
// "sticker":{...}}, packed with LZMA into private slot 2; the block list is the "blocklist" member
// of the user's public profile (public slot 1). Documents from other devices are merged, never
// replacing: hidden addresses are only added, block-list entries compete by |tm|, favourite
// stickers are appended when newer.
//
//   PreferenceManager prefs(host);
//   prefs.Init();                              // at sign-in
//   prefs.BlockControl_Block(address, {}, 0);  // hides, blocks, saves both records
//   prefs.OnDkvsStoreUpdated(true);            // another device changed private slot 2
//
// Threads: every call from any thread; one recursive lock guards the three sets. Loads from the
// store run outside it, merges and saves inside it (a store that calls back on the same thread
// re-enters safely).
// On failure: LoadFrom answers false for a document that is no JSON object or holds a value of
// the wrong type (what was merged before it stays); Save answers false when the packed document
// is over the store's 1 MiB limit (logged) or cannot be packed; store writes are not checked.
#include "Nubo/core/os/critical_section.h"
#include "Nubo/core/rt/string.h"
#include "qmx_vyra/src/base/address_hide.h"
#include "qmx_vyra/src/base/block_list.h"
#include "qmx_vyra/src/base/preference_host.h"
#include "qmx_vyra/src/base/sticker_manager.h"

#include <nlohmann/json.hpp>

namespace osn
{
class PreferenceManager
{
public:
    static constexpr uint32_t TTL_DAYS = 100;

    explicit PreferenceManager(PreferenceHost& host) : _host(host) {}
    PreferenceManager(const PreferenceManager&) = delete;
    PreferenceManager& operator=(const PreferenceManager&) = delete;

    // Sign-in: the private document (not saved back), the public block list, then every hidden
    // address into the block list. True.
    bool Init();
    void Term();
    bool LoadFrom(const rt::String_Ref& text, bool save_if_grown);
    bool Save();
    void OnDkvsStoreUpdated(bool save_if_grown);
    void OnPublicProfileUpdated();
    // Writes the block list into the stored profile; nothing while the user has none.
    void SavePublicProfile();
    void AppendHideAddressToBlockControl();

    // Hides and blocks (tm 0: now); true when either changed.
    bool BlockControl_Block(const AddressBytes& address, const AddressBytes& entry, int64_t tm);
    // Shows again and unblocks; true when either changed.
    bool BlockControl_Unblock(const AddressBytes& address);
    bool BlockControl_List(const AddressBytes& address, nlohmann::json& out);
    // The deprecated unhide call: shows the address again, but answers whether it was unblocked.
    bool UnhideAddress(const AddressBytes& address);
    // The deprecated hide call: does nothing.
    bool HideAddress(const AddressBytes& address);
    // Hidden, or blocked with tm > 0.
    bool IsHidden(const AddressBytes& address);

    rt::String StickerUpdate(const rt::String_Ref& request);
    rt::String StickerQuery(const rt::String_Ref& request);
    rt::String StickerLoadImage(const rt::String_Ref& id);

private:
    PreferenceHost& _host;
    AddressHide _hidden;
    StickerManager _stickers;
    BlockList _blocked;
    os::CriticalSection _lock;

    // The stored profile as an object, or false.
    bool _LoadProfile(nlohmann::json& profile);
    // The private document's text, under the lock.
    std::string _Document() const;
};
} // namespace osn
