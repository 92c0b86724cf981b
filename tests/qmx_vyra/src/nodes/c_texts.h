#pragma once
// Texts across the C interface in the tests: a view of a string to pass in, and a text the
// library handed out, copied and freed.
#include "qmx_vyra/src/nodes/lib_api.h"

#include <cstdint>
#include <string>

namespace c_texts
{
inline osn_cstr Cstr(const std::string& s) { return {uint32_t(s.size()), s.data()}; }

inline std::string Take(osn_cstr text)
{
    std::string out(text.text ? text.text : "", text.length);
    osn_free(const_cast<char*>(text.text));
    return out;
}
} // namespace c_texts
