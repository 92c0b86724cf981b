// The relay's local API: routing to its two modules, the "social" module (sign-in and users) and
// the following of received messages.
#include "Nubo/core/rt/json_writer.h"
#include "qmx_net/src/api/local_api.h"
#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_net/src/mrc/mrc.h"
#include "qmx_net/src/mrc/mrc_api_args.h"
#include "qmx_net/src/mrc/mrc_api_errors.h"
#include "qmx_net/src/mrc/mrc_contacts.h"
#include "qmx_net/src/mrc/mrc_message_disassembler.h"
#include "qmx_net/src/mrc/mrc_root_seed.h"
#include "qmx_net/src/netsvc_core.h"

#include <string>

namespace jxq
{
namespace
{
using namespace MrcApiArgs;

// The length is tested before memcmp so that the comparison stays inside the name: "msg" has 3
// characters against the 4 of "msg." and is refused before a byte is compared.
bool StartsWith(const rt::String_Ref& name, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    return name.GetLength() >= n && std::memcmp(name.Begin(), prefix, n) == 0;
}

// The view borrows the string's characters, so it holds only while that string lives unchanged.
// Wrapping a temporary, as in Ref(KeyText(*key)), lasts until the end of the full expression and
// no longer.
rt::String_Ref Ref(const std::string& text) { return rt::String_Ref(text.data(), text.size()); }

// Name, gender and geolocation of a "profile" or of the arguments themselves.
struct ProfileText
{
    // Profile.Name points into this string. Changing Name or copying the struct would leave the
    // pointer on the wrong characters, so keep the object in place and alive until the repository
    // call that takes Profile has returned.
    std::string Name;
    MrcContactProfile Profile;

    explicit ProfileText(const rt::JsonObject& object)
    {
        Name = Text(object, "name");
        Profile.Name = Name.data();
        Profile.NameLength = uint32_t(Name.size());
        // Gender and geolocation become 0 when their key is absent. Profile.Key is not set here;
        // _ApiUser adds it for a contact.
        Profile.Gender = Number<uint8_t>(object, "gender", 0);
        Profile.Geolocation = Number<uint16_t>(object, "geolocation", 0);
    }
};
} // namespace

// Routes on the prefix of the full request name, while the module handlers compare the action.
// False means that no handler knew the request and no reply was sent; a request answered with an
// error still gives true.
bool MessageRelayCore::OnApiInvoke(const rt::String_Ref& action, const rt::String_Ref& arguments,
                                   LocalApiResponder* responder)
{
    const rt::String_Ref& name = responder->GetRequestName();
    if(StartsWith(name, "social."))
        return _ApiInvokeSocial(action, arguments, responder);
    if(StartsWith(name, "msg."))
        return _ApiInvokeMsg(action, arguments, responder);
    return false;
}

bool MessageRelayCore::_ApiInvokeSocial(const rt::String_Ref& action, const rt::String_Ref& arguments,
                                        LocalApiResponder* responder)
{
    if(action == "signin")
        _ApiSignIn(arguments, responder);
    else if(action == "add_user" || action == "remove_user")
        _ApiUser(action == "add_user", arguments, responder);
    else
        return false;
    return true;
}

// Gives the repository already set on the relay, or makes an MrcContacts on first need and
// installs it. The lock covers both the check and the creation, so two sign-ins at once end up
// with the same object.
MrcContactsRepository* MessageRelayCore::_ApiContacts()
{
    std::lock_guard<std::mutex> hold(_api_contacts_lock);
    if(MrcContactsRepository* repository = GetContactsRepository())
        return repository;
    if(!_api_contacts)
        _api_contacts = new MrcContacts(*this);
    _contacts.SetRepository(_api_contacts);
    return _api_contacts;
}

void MessageRelayCore::_ApiSignIn(const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    const rt::JsonObject args = ObjectOf(arguments);
    const std::string mnemonic = Text(args, "mnemonic"), seed_text = Text(args, "seed");
    MrcRootSecretSeed seed{};
    // A mnemonic takes precedence: when both keys are given, "seed" is not looked at, even if the
    // mnemonic fails to decode.
    if(!mnemonic.empty())
    {
        if(!MnemonicDecode(Ref(mnemonic), seed.Bytes, MrcRootSecretSeed::KEY_BYTES))
            return responder->SendError(MRC_API_ERR_BAD_SIGNIN_SECRET);
    }
    else if(!seed_text.empty())
    {
        if(!seed.FromString(Ref(seed_text)))
            return responder->SendError(MRC_API_ERR_BAD_SIGNIN_SECRET);
    }
    else
        return responder->SendError(MRC_API_ERR_NO_SIGNIN_SECRET);
    // Reached only with a decoded secret, so a request refused above neither creates nor installs
    // a repository.
    MrcContactsRepository* repository = _ApiContacts();
    const ProfileText profile(ObjectOf(args.GetValueRaw("profile")));
    const bool signed_in = repository->SetMyself(seed, &profile.Profile);
    // A null key stands for both failures, a refused SetMyself and an identity without a public
    // key, and both get the same error below.
    const PublicKey* key = signed_in ? repository->GetPublicKey(repository->GetMyself()) : nullptr;
    if(!key)
        return responder->SendError(MRC_API_ERR_CORRUPTED_SIGNIN);
    rt::Json reply;
    reply.Object();
    reply.AppendKeyWithString("pk", Ref(KeyText(*key)));
    responder->SendJsonReturnBegin().Text() += reply;
    responder->SendJsonReturnEnd();
}

void MessageRelayCore::_ApiUser(bool add, const rt::String_Ref& arguments, LocalApiResponder* responder)
{
    MrcContactsRepository* repository = GetContactsRepository();
    // Contacts hang on a signed-in identity, so both adding and removing need one. Unlike sign-in,
    // this path does not create a repository.
    if(!repository || !repository->GetMyself())
        return responder->SendError(MRC_API_ERR_NO_USER);
    const rt::JsonObject args = ObjectOf(arguments);
    const std::string pk_text = Text(args, "pk");
    PublicKey pk;
    if(pk_text.empty())
        return responder->SendError(MRC_API_ERR_UNEXPECTED_KEY, "pk");
    if(!ReadKey(pk_text, pk))
        return responder->SendError(MRC_API_ERR_NOT_SPECIFIED, "pk");
    if(!add)
    {
        // Removal goes by contact number, so the key is first turned into one; 0 means that the
        // key belongs to no contact.
        const uint64_t contact = repository->GetContact(pk);
        if(!contact)
            return responder->SendError(MRC_API_ERR_NO_CONTACT);
        repository->RemoveContact(contact);
        return responder->SendVoid();
    }
    ProfileText user(args);
    // Only the address of pk is stored, so pk has to stay in scope until CreateUser returns.
    user.Profile.Key = &pk;
    const std::string secret_text = Text(args, "greeting_secret");
    sec::DataBlock<32> secret;
    // The greeting secret is optional: without it CreateUser gets false and a null pointer. A
    // secret that is given but unreadable ends the request before any contact is created.
    if(!secret_text.empty() && !ReadKey(secret_text, secret))
        return responder->SendError(MRC_API_ERR_BAD_BASE64_32, "greeting_secret");
    repository->CreateUser(user.Profile, !secret_text.empty(), secret_text.empty() ? nullptr : secret.Bytes);
    responder->SendVoid();
}

void MessageRelayCore::_ApiMessageReceived(const MrcMessageDisassembler& message,
                                           const MrcRecvContext& context)
{
    MrcContactsRepository* repository = GetContactsRepository();
    // Stays null without a repository or a contact; selectors that ask for a certain recipient
    // then do not match, while the others still can.
    const PublicKey* recipient =
        repository && context.Contact ? repository->GetPublicKey(context.Contact) : nullptr;
    uint32_t matches = 0;
    // A first pass only counts, so that a message nobody follows costs no JSON.
    _push_selects.ForEachMatch(*message.GetEnvelope(), recipient, [&](uint32_t) { matches++; });
    LocalApi* api = _core.GetLocalApi();
    if(!matches || !api)
        return;
    rt::String push = rt::String_Ref("{\"rsp\":\"msg.received\",\"ret\":");
    _ApiMessageJsonify(message, context, push);
    push += "}";
    // The second pass takes its own snapshot of the selectors, so one added since the count is
    // served too. The same text goes to each matching topic.
    _push_selects.ForEachMatch(*message.GetEnvelope(), recipient,
                               [&](uint32_t topic) { api->PushJsonResponse(int(topic), push); });
}
} // namespace jxq
