#pragma once
// osn::StickerManager: the user's sticker document, the built-in packages and, first among them,
// the favourites, with the queries and updates of the pages and the merge of another device's
// favourites. The preferences hold it, lock it, save it and load it.
//
// Document: {"version":..., "packages":[package...]}; a package has "id", "name", "icons" and
// "stickers"; a sticker has "id", "name", "tags" and "tm" (milliseconds; set when it joins the
// favourites; absent, counting as 0, in built-in stickers). Answers leave out stickers of negative
// "tm" and list the rest newest first.
//
// Threads: none of its own; the caller locks every call.
// On failure: Update answers a StickerError code, Query the error answer of a request that is not
// JSON, Merge -1 when the incoming favourites hold a sticker without a text "id" or with a "tm"
// that is no integer (what came before it stays merged).
#include "Nubo/core/rt/string.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

namespace osn
{
class StickerManager
{
public:
    static constexpr const char* FAVORITES_ID = "B7PkR9sCt8wgp4pXwxb-uuIu1ys";

    StickerManager() { Term(); }

    // Back to the built-in document.
    void Term();
    const nlohmann::json& Favorites() const { return _document["packages"][0]; }
    // The number of incoming favourites appended, or -1 (see above).
    int64_t Merge(const nlohmann::json& incoming);
    void SaveTo(nlohmann::json& out) const { out = _document; }
    rt::String Query(const rt::String_Ref& request) const;
    rt::String LoadImage(const rt::String_Ref& id) const;
    int32_t Update(const rt::String_Ref& request);

private:
    nlohmann::json _document;
};

namespace _details
{
// The built-in document's text.
extern const char* const builtin_sticker_document;

// The first object, depth first (arrays in order, objects' members in key order), whose "id" is
// the text id; null when none.
const nlohmann::json* find_object_with_id(const nlohmann::json& value, std::string_view id);
// Drops stickers of negative "tm" and sorts the rest newest first, stably: a package, an array of
// packages, or an array of stickers (recognised by its first element holding "id" and "tags").
void sort_stickers(nlohmann::json& value);
// Appends to out every sticker whose "tags" array holds the text tag.
void search_sticker_by_tag(const nlohmann::json& stickers, std::string_view tag, nlohmann::json& out);
// An object with a text "id", "name" absent, null or text, "tags" absent, null or an array.
bool is_valid_sticker(const nlohmann::json& sticker);
} // namespace _details
} // namespace osn
