#pragma once
// osn::_details::StoreDirectory: a data or user directory as the stores keep it: one trailing '/'
// or '\' dropped, no more, so "/x/data//" stays "/x/data/" and its databases lie under
// "/x/data//db/...", exactly as the caller wrote the path.
// Threads: a pure function.
#include "Nubo/core/rt/string_ref.h"

#include <string>

namespace osn::_details
{
inline std::string StoreDirectory(const rt::String_Ref& dir)
{
    uint64_t len = dir.GetLength();
    if(len && (dir.Begin()[len - 1] == '/' || dir.Begin()[len - 1] == '\\'))
        len--;
    return std::string(len ? dir.Begin() : "", len);
}
} // namespace osn::_details
