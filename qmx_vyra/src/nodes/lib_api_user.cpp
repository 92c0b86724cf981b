/*
 * Forwards the C calls on local users and social views to the published session object, the local
 * user or the node itself. A small stack of wrappers decides whether a call may run: the innermost
 * tests the started node and loads the two target pointers, the counted one puts the sign-out
 * fence around that, and two more add the node or the core lock. An entry point hands its wrapper
 * a refusal value and a lambda, which runs only once the call is let through. Results go back as
 * plain values, as views into per-thread buffers, or as osn_alloc blocks that the caller must
 * free.
 */
#include "qmx_vyra/src/nodes/lib_api_user.h"

#include "qmx_net/src/mrc/mnemonic.h"
#include "qmx_vyra/src/nodes/fenced_logout.h"
#include "qmx_vyra/src/nodes/lib_api_wrapper.h"
#include "qmx_vyra/src/nodes/quorvel.h"
#include "qmx_vyra/src/nodes/user_data_sync.h"
#include "qmx_vyra/src/nodes/user_sessions.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace osn
{
namespace
{
// Calls load these without a lock, so each is atomic. A call needs both, and one null pointer is
// enough to refuse it.
std::atomic<UserSessions*> g_UserSessions{nullptr};
std::atomic<LocalUser*> g_LocalUser{nullptr};

// A text kept in the calling function's own per-thread string.
osn_cstr ThreadText(std::string& kept, std::string text)
{
    // Each entry point passes its own thread_local string, so two different calls on one thread do
    // not overwrite each other's text. An empty text is returned as length 0 with a null pointer,
    // not as a pointer to an empty buffer.
    kept = std::move(text);
    return kept.empty() ? osn_cstr{0, nullptr} : osn_cstr{uint32_t(kept.size()), kept.data()};
}

// A call the counter does not see: the node started and the target there.
template <typename Answer, typename Operation>
Answer UncountedUserCall(Answer not_started, Operation&& operation)
{
    // Each pointer is loaded once into a local, so the pointer tested is the one used even when
    // the target is cleared in between.
    UserSessions* sessions = StartedNode() ? g_UserSessions.load() : nullptr;
    LocalUser* user = g_LocalUser.load();
    return sessions && user ? operation(*sessions, *user) : not_started;
}

// The started test runs twice: CountedCall makes it before counting in, and the inner wrapper
// repeats it together with the pointer loads once the call is counted. The inner refusal gives the
// same answer as the fence, so a caller cannot tell the two apart.
template <typename Answer, typename Operation> Answer UserCall(Answer refused, Operation&& operation)
{
    return CountedCall(refused, [&](QuorvelFullNode&) { return UncountedUserCall(refused, operation); });
}

// A counted call on the node itself, which it reaches while it holds the target too.
template <typename Answer, typename Operation> Answer NodeUserCall(Answer refused, Operation&& operation)
{
    return UserCall(refused,
                    [&](UserSessions&, LocalUser&)
                    {
                        // UserCall does not pass on the node that CountedCall found, so it is
                        // fetched again and may be null by now.
                        QuorvelFullNode* node = StartedNode();
                        return node ? operation(*node) : refused;
                    });
}

// Bytes kept in the calling function's own per-thread string.
osn_cdata ThreadBytes(std::string& kept, std::string bytes)
{
    kept = std::move(bytes);
    return kept.empty() ? osn_cdata{0, nullptr}
                        : osn_cdata{uint32_t(kept.size()), reinterpret_cast<const uint8_t*>(kept.data())};
}

// Takes the core lock first and counts in second. Since osn_init and the teardown of osn_term hold
// that lock, such a call waits for them to finish instead of being refused halfway through.
template <typename Answer, typename Operation> Answer LockedUserCall(Answer refused, Operation&& operation)
{
    os::CriticalSection::Holder hold(g_CoreCS);
    return UserCall(refused, operation);
}
} // namespace

// The two stores are not one step. A call that falls between them while the target is first set or
// cleared finds one pointer null and is refused, because the reader requires both.
void SetUserCallTarget(UserSessions* sessions, LocalUser* user)
{
    g_UserSessions = sessions;
    g_LocalUser = user;
}
} // namespace osn

using namespace osn;

extern "C"
{
    // Uncounted, so it still answers while a sign-out holds the fence, and a running call of this
    // kind does not keep the fence from being raised.
    int osn_user_count()
    {
        return UncountedUserCall(0, [](UserSessions& s, LocalUser&) { return s.UserCount(); });
    }
    osn_cstr osn_user_get_name(int index)
    {
        thread_local std::string kept;
        return UncountedUserCall(osn_cstr{0, nullptr}, [&](UserSessions& s, LocalUser&)
                                 { return ThreadText(kept, s.UserGetName(index)); });
    }
    int osn_user_get_index()
    {
        return UserCall(-1, [](UserSessions& s, LocalUser&) { return s.GetUserNumber(); });
    }
    bool osn_user_create(const osn_cstr* passcode, osn_social_flag flags)
    {
        return UserCall(false, [&](UserSessions& s, LocalUser&)
                        { return s.UserCreate(ArgumentText(passcode), flags); });
    }
    bool osn_user_login(int index, const osn_cstr* passcode)
    {
        return UserCall(false, [&](UserSessions& s, LocalUser&)
                        { return s.UserLogin(index, ArgumentText(passcode)); });
    }
    int osn_user_autologin_available(int index)
    {
        return UncountedUserCall(-1, [&](UserSessions& s, LocalUser&)
                                 { return s.UserAutoLoginAvailable(index); });
    }
    bool osn_user_autologin(int index)
    {
        return UserCall(false, [&](UserSessions& s, LocalUser&) { return s.UserAutoLogin(index); });
    }
    // This call must stay uncounted. The fence goes up only while no counted call runs, so a
    // sign-out that counted itself in would block its own fence every time.
    bool osn_user_logout()
    {
        return UncountedUserCall(false, [](UserSessions& s, LocalUser&)
                                 { return FencedUserLogout([&] { return s.UserLogout(true); }); });
    }
    bool osn_user_change_passcode(const osn_cstr* old_passcode, const osn_cstr* new_passcode)
    {
        return UserCall(false,
                        [&](UserSessions& s, LocalUser& u)
                        {
                            // Without an open view there is no passcode to change, and the call
                            // ends before auto-login is touched.
                            if(u.GetCurrentView() == VIEW_NONE)
                                return false;
                            // This runs before the old passcode is checked, so it has taken effect
                            // even when ChangePasscode then answers false.
                            s.UserClearAutoLogin();
                            return u.ChangePasscode(ArgumentText(old_passcode), ArgumentText(new_passcode));
                        });
    }
    bool osn_user_verify_passcode(const osn_cstr* passcode)
    {
        return UserCall(false, [&](UserSessions&, LocalUser& u)
                        { return u.VerifyPasscode(ArgumentText(passcode)); });
    }
    osn_cstr osn_user_get_mnemonic(const osn_cstr* passcode)
    {
        thread_local std::string kept;
        return UserCall(osn_cstr{0, nullptr},
                        [&](UserSessions&, LocalUser& u)
                        {
                            rt::String words;
                            // A wrong passcode and a failed encoding give the same empty answer.
                            if(!u.GetMnemonic(ArgumentText(passcode), words))
                                return osn_cstr{0, nullptr};
                            // The words live in a local that dies with the lambda, so they are
                            // copied by explicit length into the per-thread string before the view
                            // is returned.
                            return ThreadText(kept, std::string(words.Begin(), words.GetLength()));
                        });
    }
    bool osn_user_nuke(const osn_cstr* passcode)
    {
        return UserCall(false,
                        [&](UserSessions& s, LocalUser&) { return s.UserNuke(ArgumentText(passcode)); });
    }
    bool osn_user_remove(int index)
    {
        return UserCall(false, [&](UserSessions& s, LocalUser&) { return s.UserRemove(index, true); });
    }
    bool osn_user_is_passcode_outofsync()
    {
        return UserCall(false, [](UserSessions&, LocalUser& u) { return u.IsPasscodeOutOfSync(); });
    }
    void osn_user_sync_passcodes()
    {
        // The wrappers need an answer type, so calls that return nothing pass a dummy 0 and drop
        // the result.
        UserCall(0,
                 [](UserSessions&, LocalUser& u)
                 {
                     u.SyncPasscodes();
                     return 0;
                 });
    }
    osn_cstr osn_user_signature(const osn_cstr* data)
    {
        return UserCall(osn_cstr{0, nullptr},
                        [&](UserSessions&, LocalUser& u)
                        {
                            rt::String_Ref text = ArgumentText(data);
                            // No copy is needed here: the hex text already sits in a per-thread
                            // buffer inside LocalUser::Signature. It stays valid until the next
                            // signature on the same thread, whichever caller asks for it.
                            rt::String_Ref hex = u.Signature(text.Begin(), uint32_t(text.GetLength()));
                            return hex.IsEmpty() ? osn_cstr{0, nullptr}
                                                 : osn_cstr{uint32_t(hex.GetLength()), hex.Begin()};
                        });
    }

    osn_cdata osn_user_get_avatar(int index)
    {
        thread_local std::string kept;
        return NodeUserCall(osn_cdata{0, nullptr}, [&](QuorvelFullNode& node)
                            { return ThreadBytes(kept, node.UserGetAvatar(index)); });
    }
    bool osn_user_set_profile(const osn_cstr* json)
    {
        return NodeUserCall(false,
                            [&](QuorvelFullNode& node) { return node.UserSetProfile(ArgumentText(json)); });
    }
    bool osn_user_set_avatar(const osn_cdata* image)
    {
        // A null record and a record with null data both become an empty byte string, which is
        // still passed on to the node when the call is admitted.
        const rt::String_Ref bytes =
            image && image->data ? rt::String_Ref(reinterpret_cast<const char*>(image->data), image->length)
                                 : rt::String_Ref();
        return NodeUserCall(false, [&](QuorvelFullNode& node) { return node.UserSetAvatar(bytes, false); });
    }
    osn_cstr osn_user_create_link(int flags)
    {
        return NodeUserCall(
            osn_cstr{0, nullptr},
            [&](QuorvelFullNode& node)
            {
                rt::String link;
                // ReturnText copies the link into an osn_alloc block, since the local string is
                // gone when the lambda returns.
                return node.UserCreateLink(link, uint32_t(flags)) ? ReturnText(link) : osn_cstr{0, nullptr};
            });
    }
    bool osn_user_data_healthy(unsigned* score, unsigned* full)
    {
        return NodeUserCall(false,
                            [&](QuorvelFullNode& node)
                            {
                                // The figures arrive in locals first because either output pointer
                                // may be null.
                                int days = 0, whole = 0;
                                bool ok = GetUserDataHeathy(node.GetLocalUser(),
                                                            node.GetUserModules().GetDataStore(),
                                                            node.GetNetworkTime(), days, whole);
                                if(score)
                                    *score = unsigned(days);
                                if(full)
                                    *full = unsigned(whole);
                                return ok;
                            });
    }
    osn_cdata osn_user_kvs4_sk()
    {
        return UserCall(osn_cdata{0, nullptr},
                        [](UserSessions&, LocalUser& u)
                        {
                            jxq::ED_PrivateKey key;
                            // The key is copied out while the local still exists; the caller owns
                            // the copy.
                            return u.Kvs4IdPrivateSK(key) ? ReturnBytes(key.Bytes, sizeof(key.Bytes))
                                                          : osn_cdata{0, nullptr};
                        });
    }

    bool osn_social_view_open(const osn_cstr* passcode)
    {
        return UserCall(false, [&](UserSessions& s, LocalUser&)
                        { return s.SocialViewOpen(ArgumentText(passcode)); });
    }
    void osn_social_view_close()
    {
        UserCall(0,
                 [](UserSessions& s, LocalUser&)
                 {
                     s.SocialViewClose();
                     return 0;
                 });
    }
    int osn_social_view_get()
    {
        // Being a locked call, this simple read can block for as long as a start or a teardown
        // takes.
        return LockedUserCall(-1, [](UserSessions&, LocalUser& u) { return int(u.GetCurrentView()); });
    }
    bool osn_social_view_delete(const osn_cstr* passcode)
    {
        return UserCall(false, [&](UserSessions&, LocalUser& u)
                        { return u.NukeSocialView(ArgumentText(passcode)); });
    }
    int osn_social_view_create(const osn_cstr*, bool) { return -1; }
    int osn_social_view_mastermode(bool on)
    {
        return LockedUserCall(-1,
                              [&](UserSessions& s, LocalUser& u)
                              {
                                  s.SocialViewMasterMode(on);
                                  // The answer is the view in force after the mode change, read
                                  // under the same hold of the core lock.
                                  return int(u.GetCurrentView());
                              });
    }

    osn_contact_list osn_social_view_populate(osn_view view)
    {
        return NodeUserCall(
            osn_contact_list{0, nullptr},
            [&](QuorvelFullNode& node)
            {
                std::vector<osn_contact> handles;
                node.SocialViewPopulate(view, handles);
                // The handles are copied as raw bytes into a block the caller owns.
                osn_cdata list = ReturnBytes(handles.data(), uint32_t(handles.size() * sizeof(osn_contact)));
                // The count comes from the returned byte length, not from the vector. Three
                // handles give 3 * sizeof(osn_contact) bytes and so a count of 3, while a failed
                // allocation gives length 0 and a count of 0 beside the null pointer.
                return osn_contact_list{uint32_t(list.length / sizeof(osn_contact)),
                                        reinterpret_cast<osn_contact*>(const_cast<uint8_t*>(list.data))};
            });
    }
    void osn_social_view_bind(osn_view view, osn_contact contact)
    {
        NodeUserCall(0,
                     [&](QuorvelFullNode& node)
                     {
                         // Bind and unbind share one node method; the last argument selects
                         // binding (true) or unbinding (false).
                         node.SocialViewBind(view, contact, true);
                         return 0;
                     });
    }
    void osn_social_view_unbind(osn_view view, osn_contact contact)
    {
        NodeUserCall(0,
                     [&](QuorvelFullNode& node)
                     {
                         node.SocialViewBind(view, contact, false);
                         return 0;
                     });
    }
    bool osn_social_view_has(osn_view view, osn_contact contact)
    {
        return NodeUserCall(false, [&](QuorvelFullNode& node) { return node.SocialViewHas(view, contact); });
    }

    int osn_sys_mnemonic_autocomplete(const osn_cstr* prefix, osn_cstr* out, unsigned max)
    {
        // No wrapper is used, as the lookup needs neither node nor user. A non-null prefix of
        // length 0 passes this test and goes on to the lookup.
        if(!prefix || !prefix->text || max == 0 || !out)
            return 0;
        // Sized to max, the most the lookup is allowed to fill in.
        std::vector<rt::String_Ref> words(max);
        uint32_t found = jxq::MnemonicAutoComplete(ArgumentText(prefix), words.data(), max);
        // Only the first found entries of the caller's array are written; the rest keep what they
        // held.
        for(uint32_t i = 0; i < found; i++)
            out[i] = osn_cstr{uint32_t(words[i].GetLength()), words[i].Begin()};
        return int(found);
    }
}
