/*
 * Reads an episode list and its companion files, builds the message JSON, and points the variant
 * at the result. Texts, thumbnail and attachment list are held in per-thread storage, since the
 * variant only borrows them. The variant is filled last, once every load and parse has succeeded,
 * but the storage is overwritten from the start: even after a failed call, a variant filled
 * earlier on the same thread must not be used.
 */
#include "qmx_vyra/src/base/complex_message_from_file.h"

#include "Nubo/core/os/file.h"
#include "qmx_extern_libs/include/simple/json.h"

#include <string>

namespace osn
{
namespace
{
enum : int
{
    EPISODE_ONE = 3,
    EPISODE_LIST = 4,
};

// Everything the variant points into, one set per thread.
struct EpisodeParts
{
    std::string preview_path, cover_path, text;
    rt::String thumbnail;
    osn_media_params_binary items[2];
};

// Cuts at the last slash of either kind: "a/b/list" gives "a/b", a bare file name gives the
// current folder, and "/list" gives an empty text that the caller's "/cover.webp" turns into a
// root path.
std::string FolderOf(const std::string& path)
{
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

bool Load(const std::string& path, rt::String& out) { return os::File::LoadBinary(path.c_str(), out); }

// {"h": .., "idx": .., "w": ..} of a cover in misc.info; a size it lacks is 0.
nlohmann::json CoverImage(const simple::json& misc, const std::string& name, int index)
{
    int64_t width = 0, height = 0;
    misc.get_kv("/" + name + "/width", width);
    misc.get_kv("/" + name + "/height", height);
    return {{"h", height}, {"idx", index}, {"w", width}};
}

osn_cdata Bytes(const std::string& text)
{
    return {uint32_t(text.size()), reinterpret_cast<const uint8_t*>(text.data())};
}
} // namespace

bool BuildComplexMessageFromFile(osn_cstr path, osn_variant& variant)
{
    thread_local EpisodeParts parts;
    const std::string list_path(path.text ? path.text : "", path.text ? path.length : 0);
    const std::string folder = FolderOf(list_path);
    parts.preview_path = folder + "/cover_preview.webp";
    parts.cover_path = folder + "/cover.webp";

    rt::String list_text, misc_text;
    if(!Load(list_path, list_text) || !Load(folder + "/misc.info", misc_text) ||
       !Load(folder + "/cover_thumbnail.webp", parts.thumbnail))
        return false;

    const simple::json list(list_text.Begin(), list_text.GetLength());
    if(!list.is_object())
        return false;
    // "episodes" wins when the file has both members.
    const bool many = list.contains("episodes");
    if(!many && !list.contains("episode"))
        return false;
    const char* key = many ? "episodes" : "episode";
    simple::json misc;
    if(!misc.parse(std::string_view(misc_text.Begin(), misc_text.GetLength())))
        return false;

    // The idx values must match the order of parts.items. The whole list object goes under key, so
    // its own "episodes" or "episode" lies one level deeper.
    nlohmann::json message = {
        {"img", {{"pre", CoverImage(misc, "cover_preview", 0)}, {"hd", CoverImage(misc, "cover", 1)}}},
        {"type", many ? EPISODE_LIST : EPISODE_ONE},
        {key, static_cast<const nlohmann::json&>(list)},
    };
    // Invalid UTF-8 is replaced here, where dump would otherwise throw.
    parts.text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    parts.items[0] = {1, 0, Bytes(parts.preview_path)};
    parts.items[1] = {1, 0, Bytes(parts.cover_path)};
    variant.complex.json = {uint32_t(parts.text.size()), parts.text.data()};
    variant.complex.tiny_blob = {uint32_t(parts.thumbnail.GetLength()),
                                 reinterpret_cast<const uint8_t*>(parts.thumbnail.Begin())};
    variant.complex.count = 2;
    variant.complex.items = parts.items;
    return true;
}
} // namespace osn
