/*
 * Reads, searches, filters and orders sticker JSON without assuming its shape, since it may come
 * from a request or another device. The two time readers differ on purpose: the merge compares
 * magnitudes and must notice a bad "tm", while ordering needs a signed value for whatever it
 * meets. The searches leave their input as it is; sorting works in place, so a caller that must
 * keep the stored order passes a copy.
 */
#include "qmx_vyra/src/base/sticker_document.h"

#include "qmx_vyra/src/base/sticker_manager.h"

#include <algorithm>
#include <limits>

namespace osn::_details
{
std::optional<uint64_t> sticker_time_magnitude(const nlohmann::json& sticker)
{
    const auto tm = sticker.find("tm");
    if(tm == sticker.end())
        return 0;
    // Tested first because is_number_integer is true of unsigned values too, and reading one above
    // 2^63 - 1 as signed would change it.
    if(tm->is_number_unsigned())
        return tm->get<uint64_t>();
    if(!tm->is_number_integer())
        return std::nullopt;
    // In unsigned arithmetic, so that the magnitude of -2^63 is 2^63 rather than an overflow.
    const int64_t t = tm->get<int64_t>();
    // For t = -5 the cast gives 2^64 - 5, and subtracting that from 0 wraps round to 5.
    return t < 0 ? uint64_t(0) - uint64_t(t) : uint64_t(t);
}

int64_t sticker_time(const nlohmann::json& sticker)
{
    if(!sticker.is_object())
        return 0;
    const auto tm = sticker.find("tm");
    if(tm == sticker.end())
        return 0;
    // Without the clamp 2^63 would turn negative, and the sort would drop the sticker.
    if(tm->is_number_unsigned())
        return int64_t(
            std::min<uint64_t>(tm->get<uint64_t>(), uint64_t(std::numeric_limits<int64_t>::max())));
    return tm->is_number_integer() ? tm->get<int64_t>() : 0;
}

const nlohmann::json* find_object_with_id(const nlohmann::json& value, std::string_view id)
{
    if(value.is_array())
    {
        for(const auto& element : value)
            if(const nlohmann::json* found = find_object_with_id(element, id))
                return found;
        return nullptr;
    }
    if(!value.is_object())
        return nullptr;
    const auto own = value.find("id");
    // An object is tested before its members, so a package wins over a sticker inside it. The
    // pointer returned leads into the value searched and lasts only while that is unchanged.
    if(own != value.end() && own->is_string() && own->get_ref<const std::string&>() == id)
        return &value;
    for(const auto& member : value)
        if(const nlohmann::json* found = find_object_with_id(member, id))
            return found;
    return nullptr;
}

namespace
{
void sort_sticker_array(nlohmann::json& stickers)
{
    if(!stickers.is_array())
        return;
    auto& elements = stickers.get_ref<nlohmann::json::array_t&>();
    // Times 5, absent, 9 and -1 end up as 9, 5, absent: the -1 is erased and the absent one counts
    // as 0. Stickers of equal time keep their document order.
    std::erase_if(elements, [](const nlohmann::json& s) { return sticker_time(s) < 0; });
    std::stable_sort(elements.begin(), elements.end(),
                     [](const nlohmann::json& a, const nlohmann::json& b)
                     { return sticker_time(a) > sticker_time(b); });
}

bool holds(const nlohmann::json& value, const char* key) { return value.is_object() && value.contains(key); }
} // namespace

void sort_stickers(nlohmann::json& value)
{
    if(holds(value, "stickers"))
        return sort_sticker_array(value["stickers"]);
    if(!value.is_array() || value.empty())
        return;
    if(holds(value[0], "stickers"))
    {
        for(auto& package : value)
            if(holds(package, "stickers"))
                sort_sticker_array(package["stickers"]);
    }
    else if(holds(value[0], "id") && holds(value[0], "tags"))
        sort_sticker_array(value);
}

void search_sticker_by_tag(const nlohmann::json& stickers, std::string_view tag, nlohmann::json& out)
{
    if(!stickers.is_array())
        return;
    for(const auto& sticker : stickers)
    {
        // A value that is no object gives its own end(), so the next test covers both it and a
        // missing "tags".
        const auto tags = sticker.is_object() ? sticker.find("tags") : sticker.end();
        if(tags == sticker.end() || !tags->is_array())
            continue;
        // Stops at the first match, so a sticker that repeats a tag is still appended once.
        if(std::any_of(tags->begin(), tags->end(),
                       [&](const nlohmann::json& t)
                       { return t.is_string() && t.get_ref<const std::string&>() == tag; }))
            out.push_back(sticker);
    }
}

bool is_valid_sticker(const nlohmann::json& sticker)
{
    if(!sticker.is_object())
        return false;
    const auto id = sticker.find("id"), name = sticker.find("name"), tags = sticker.find("tags");
    return id != sticker.end() && id->is_string() &&
           (name == sticker.end() || name->is_null() || name->is_string()) &&
           (tags == sticker.end() || tags->is_null() || tags->is_array());
}
} // namespace osn::_details
