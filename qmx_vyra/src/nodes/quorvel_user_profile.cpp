// The signed-in user's face to others, as the node's user calls keep it: name and public profile,
// avatar, the link that greets the user, and the contacts each social view holds.
#include "Nubo/core/os/file.h"
#include "Nubo/core/rt/json_reader.h"
#include "qmx_vyra/src/base/identicon.h"
#include "qmx_vyra/src/nodes/quorvel.h"

#include <algorithm>

namespace osn
{
namespace
{
constexpr uint32_t PROFILE_NAME_MAX = 64;
constexpr osn_view VIEW_CURRENT = -3;
} // namespace

std::string QuorvelFullNode::UserGetAvatar(int index) const
{
    rt::String avatar;
    if(index < 0 || !_sessions ||
       !os::File::LoadBinary((_sessions->GetUserDirectory(index) + "/avatar").c_str(), avatar))
    {
        if(!_user.HasKeys())
            return std::string();
        Identicon(_user.GetMyAddress(), avatar);
    }
    return std::string(avatar.Begin(), avatar.GetLength());
}

bool QuorvelFullNode::UserSetAvatar(const rt::String_Ref& image, bool local_only)
{
    const std::string& directory = _user.GetDirectory();
    if(directory.empty() || !os::File::SaveBinary((directory + "/avatar").c_str(), image))
        return false;
    if(!local_only)
        _modules.GetContacts().SetMyAvatar(image);
    return true;
}

// A name too long for the profile refuses the whole profile; one the user's name cannot take (63
// bytes at most) leaves the name as it was.
bool QuorvelFullNode::UserSetProfile(const rt::String_Ref& profile)
{
    const char* open = std::find(profile.Begin(), profile.End(), '{');
    const rt::String_Ref json(open, profile.End());
    bool has_name = false;
    const rt::String_Ref escaped = rt::JsonObject(json).GetValue("name", has_name);
    rt::String name;
    if(has_name)
    {
        rt::JsonObject::UnescapeStringValue(escaped, name);
        if(name.GetLength() > PROFILE_NAME_MAX)
            return false;
        (void)_user.UserSetName(name);
    }
    _modules.GetContacts().SetMyProfile(json);
    return true;
}

bool QuorvelFullNode::UserCreateLink(rt::String& out, uint32_t flags)
{
    return _modules.GetContacts().CreateUserConnectLink(out, flags);
}

void QuorvelFullNode::SocialViewPopulate(osn_view view, std::vector<osn_contact>& out)
{
    out.clear();
    _modules.GetContacts().PopulateContacts(out, view == VIEW_CURRENT ? _user.GetCurrentView() : view,
                                            CONTACT_FILTER_ALL);
}

void QuorvelFullNode::SocialViewBind(osn_view view, osn_contact contact, bool on)
{
    Contacts& book = _modules.GetContacts();
    if(on)
        book.AddView(contact, view);
    else
        book.Remove(contact, view);
}

bool QuorvelFullNode::SocialViewHas(osn_view view, osn_contact contact)
{
    return _modules.GetContacts().HasView(contact, view);
}
} // namespace osn
