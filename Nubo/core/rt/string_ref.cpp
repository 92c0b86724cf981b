/*
 * Supplies one shared empty view by reference.
 */
#include "Nubo/core/rt/string_ref.h"

namespace rt
{
const String_Ref& String_Ref::EmptyString()
{
    // Static, so the returned reference stays valid; its pointer is null.
    static const String_Ref empty;
    return empty;
}
} // namespace rt
