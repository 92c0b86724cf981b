/*
 * Keeps the whole sticker state in one JSON document whose first package is the favourites. Update
 * and Merge append to that package, and resetting replaces the document altogether. Query copies
 * what it finds and sorts the copy, so the stored order and the stickers of negative time stay as
 * they are for saving and merging. Images are not part of the document and are read through
 * StickerService.
 */
#include "qmx_vyra/src/base/sticker_manager.h"

#include "qmx_extern_libs/include/simple/json.h"
#include "qmx_vyra/src/base/osn_error.h"
#include "qmx_vyra/src/base/sticker_document.h"
#include "qmx_vyra/src/base/sticker_error.h"
#include "qmx_vyra/src/base/sticker_service.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

namespace osn
{
namespace
{
// The view owns nothing and is good only while the text it was made from lives.
std::string_view View(const rt::String_Ref& text) { return {text.Begin(), size_t(text.GetLength())}; }

// Counted from the system clock's epoch rather than the process's start, so that times stay
// comparable after a restart.
int64_t WallClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each local favourite's id with the largest |tm| it holds: an incoming sticker that is no newer
// than every local copy of its id is already there.
std::map<std::string, uint64_t> NewestLocal(const nlohmann::json& stickers)
{
    std::map<std::string, uint64_t> newest;
    for(const auto& sticker : stickers)
    {
        const auto id = sticker.is_object() ? sticker.find("id") : sticker.end();
        const std::optional<uint64_t> tm =
            sticker.is_object() ? _details::sticker_time_magnitude(sticker) : 0;
        if(id == sticker.end() || !id->is_string())
            continue;
        // A new id starts at 0. Copies with times 5 and -9 leave 9, and a local "tm" that is no
        // integer counts as 0 instead of failing the merge.
        uint64_t& kept = newest[id->get<std::string>()];
        kept = std::max(kept, tm.value_or(0));
    }
    return newest;
}
} // namespace

// Assigning frees the old tree, so references from Favorites() or into a package must not be used
// after this call.
void StickerManager::Term() { _document = nlohmann::json::parse(_details::builtin_sticker_document); }

int64_t StickerManager::Merge(const nlohmann::json& incoming)
{
    const nlohmann::json* favorites = _details::find_object_with_id(incoming, FAVORITES_ID);
    if(!favorites)
        favorites = _details::find_object_with_id(incoming, "");
    if(!favorites || !favorites->is_object() || !favorites->contains("stickers"))
        return 0;
    nlohmann::json& local = _document["packages"][0];
    if(!local.is_object() || !local.contains("stickers") || !local["stickers"].is_array())
        return 0;
    const nlohmann::json& arriving = (*favorites)["stickers"];
    if(!arriving.is_array())
        return 0;

    // Taken before the loop appends, so arriving stickers are compared with the earlier local ones
    // and not with each other.
    const std::map<std::string, uint64_t> newest = NewestLocal(local["stickers"]);
    int64_t appended = 0;
    for(const auto& sticker : arriving)
    {
        const auto id = sticker.is_object() ? sticker.find("id") : sticker.end();
        if(id == sticker.end() || !id->is_string())
            return -1;
        const std::optional<uint64_t> tm = _details::sticker_time_magnitude(sticker);
        if(!tm)
            return -1;
        const auto known = newest.find(id->get<std::string>());
        // Against a local time of 5, an arriving 5 is skipped, while 9 or -9 is appended beside
        // the older copy.
        if(known != newest.end() && known->second >= *tm)
            continue;
        local["stickers"].push_back(sticker);
        appended++;
    }
    return appended;
}

rt::String StickerManager::Query(const rt::String_Ref& request) const
{
    simple::json parsed;
    if(!parsed.parse(View(request)))
        return rt::String_Ref(StickerErrorAnswer(int(StickerErrc::invalid_json)));
    const nlohmann::json& packages = _document["packages"];
    // Stays null when no key is given or no id matches; sorting leaves null alone, and the answer
    // is then a success with null data.
    nlohmann::json result;
    std::string wanted;
    // The keys are tried in the order "sticker_id", "package_id", "tag", and the first one read
    // decides the query.
    if(parsed.get_kv("sticker_id", wanted))
    {
        if(wanted == "*")
        {
            result = nlohmann::json::array();
            for(const auto& package : packages)
                for(const auto& sticker : package["stickers"])
                    result.push_back(sticker);
        }
        else if(const nlohmann::json* found = _details::find_object_with_id(packages, wanted))
            result = *found;
    }
    else if(parsed.get_kv("package_id", wanted))
    {
        if(wanted == "*")
            result = packages;
        else if(const nlohmann::json* found = _details::find_object_with_id(packages, wanted))
            result = *found;
    }
    else if(parsed.get_kv("tag", wanted))
    {
        result = nlohmann::json::array();
        for(const auto& package : packages)
            _details::search_sticker_by_tag(package["stickers"], wanted, result);
    }
    // Handles each shape the branches give: a package, an array of packages or an array of
    // stickers. A single sticker passes through unchanged.
    _details::sort_stickers(result);
    return rt::String_Ref(JsonResponseData(result));
}

rt::String StickerManager::LoadImage(const rt::String_Ref& id) const { return StickerService::LoadImage(id); }

int32_t StickerManager::Update(const rt::String_Ref& request)
{
    simple::json parsed;
    if(!parsed.parse(View(request)))
        return int32_t(StickerErrc::invalid_json);
    std::string command;
    // Handled before the sticker is looked at, so a reset needs none.
    if(parsed.get_kv("command", command) && command == "reset")
    {
        Term();
        return 0;
    }
    simple::json sticker;
    // The validity check guarantees a text "id", which the lookup below reads without testing
    // again.
    if(!parsed.get_kv("sticker", sticker) || !_details::is_valid_sticker(sticker))
        return int32_t(StickerErrc::invalid_sticker);
    nlohmann::json& favorites = _document["packages"][0];
    // Searches the favourites alone, so a sticker of another built-in package can still be added
    // once.
    if(_details::find_object_with_id(favorites, sticker["id"].get<std::string>()))
        return int32_t(StickerErrc::duplicate_sticker);
    // Replaces any "tm" the request brought, so that the caller cannot choose the sticker's place
    // in the order.
    sticker["tm"] = WallClockMs();
    // The cast hands the sticker over as a plain nlohmann::json, to be moved from rather than
    // copied.
    favorites["stickers"].push_back(static_cast<nlohmann::json&&>(std::move(sticker)));
    return 0;
}
} // namespace osn
