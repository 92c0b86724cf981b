/*
 * Builds a new object text out of the members of existing ones. Override gathers them in a map and
 * then writes the map out, while RemoveKeys and RetainKeys pass members straight from the reader
 * to the output, so text order and repeated keys survive. Both ways copy keys and raw values as
 * they stand, with no unescaping or fresh escaping.
 */
#include "Nubo/core/rt/hash_map.h"
#include "Nubo/core/rt/json_escape.h"
#include "Nubo/core/rt/json_reader.h"

namespace rt
{
namespace
{
constexpr unsigned int MAX_KEY_NAMES = 256;

using MemberMap = hash_map<String_Ref, String_Ref, _details::hash_compare_str<String_Ref>>;

// Every member up to the first that the reader refuses; a later equal key replaces the value.
void CollectMembers(const String_Ref& text, MemberMap& members)
{
    JsonObject object(text);
    for(JsonKeyValuePair pair; object.GetNextKeyValuePair(pair);)
        members[pair.GetKey()] = pair.GetValueRaw();
}

// The map holds views, so the texts it was filled from must stay unchanged until this returns, and
// out must not be one of them. With keep, a filled out must be an object still open after a
// member, such as { "a" : 1, since a comma comes first.
void WriteMap(const MemberMap& members, String& out, bool keep)
{
    if(!keep)
        out.SetLength(0);
    for(const auto& [key, raw] : members)
    {
        out += out.IsEmpty() ? "{ \"" : ",\n  \"";
        out += key;
        out += "\" : ";
        out += raw;
    }
    out += out.IsEmpty() ? "{}" : "}";
}

// Writes the members of the object, in text order, whose key is (retain) or is not in the list.
void FilterKeys(const String_Ref& object, const String_Ref& list, String& out, bool retain)
{
    String_Ref names[MAX_KEY_NAMES];
    unsigned int count = list.Split<false, '"', '\''>(names, MAX_KEY_NAMES, CharacterSet(",;|"));
    if(count == 0)
    {
        out = retain ? String_Ref("{ }") : object;
        return;
    }
    JsonObject o(object);
    for(JsonKeyValuePair pair; o.GetNextKeyValuePair(pair);)
    {
        bool listed = false;
        for(unsigned int i = 0; i < count && !listed; i++)
            listed = names[i] == pair.GetKey();
        // Removing skips a listed key (true != false), retaining skips an unlisted one (false !=
        // true).
        if(listed != retain)
            continue;
        out += out.IsEmpty() ? "{ " : ",  ";
        out += "\n  \"";
        out += pair.GetKey();
        out += "\": ";
        out += pair.GetValueRaw();
    }
    if(out.IsEmpty())
        out = "{ }";
    else
        out += "\n}";
}
} // namespace

void JsonObject::Override(const String_Ref& base, const String_Ref& over, String& out, bool keep)
{
    MemberMap members;
    CollectMembers(base, members);
    CollectMembers(over, members);
    WriteMap(members, out, keep);
}

void JsonObject::Override(const String_Ref& object, const String_Ref& key, const String_Ref& raw_value,
                          String& out, bool keep)
{
    MemberMap members;
    CollectMembers(object, members);
    // The key is later written between quotes unescaped, so it must come in escaped form.
    members[key] = raw_value;
    WriteMap(members, out, keep);
}

void JsonObject::RemoveKeys(const String_Ref& object, const String_Ref& names, String& out)
{
    FilterKeys(object, names, out, false);
}

void JsonObject::RetainKeys(const String_Ref& object, const String_Ref& names, String& out)
{
    FilterKeys(object, names, out, true);
}
} // namespace rt
