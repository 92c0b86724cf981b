/*
 * Tries the listed texts in turn and stops at the first hit, so "abc" with the list {"c", "a"}
 * answers 2; an empty listed text matches at 0.
 */
#include "qmx_vyra/src/base/text_search.h"

#include <string_view>

namespace osn::_details
{
uint32_t search_subs(const rt::String_Ref& text, const rt::String_Ref* subs, uint32_t count)
{
    std::string_view haystack(text.Begin(), text.GetLength());
    for(uint32_t i = 0; i < count; i++)
    {
        size_t at = haystack.find(std::string_view(subs[i].Begin(), subs[i].GetLength()));
        if(at != std::string_view::npos)
            return uint32_t(at);
    }
    return 0xFFFFFFFF;
}
} // namespace osn::_details
