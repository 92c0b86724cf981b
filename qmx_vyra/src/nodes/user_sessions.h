#pragma once
// osn::UserSessions: the node's management of its local users: creating one, signing in by
// passcode, by root seed or from a saved credential, taking in an account moved from another
// device, signing out, removing a user, and the questions about users (count, search by address,
// names). User N lives in <data>/users/no_N, numbered without gaps.
//
// A sign-in starts the user's modules in order (user_modules.h) and unwinds them in reverse when a
// step that must succeed fails; a sign-out stops them in reverse, but answers false at once, with
// nothing stopped, while media preparation tasks remain. Every path that signs a new user in signs
// the previous one out first, retrying every 100 ms; a wrong passcode fails before that, so the
// user who is signed in stays.
//
// Removing a user first renames its directory out of the numbering, then renumbers the later
// users, then deletes the renamed tree: a crash at any point leaves no gap.
//
// Threads: one thread at a time signs in or out (the C interface fences user calls out of a
// sign-out); the state queries are atomic and may come from any thread.
// On failure: false, -1 or an empty result.
#include "qmx_vyra/src/nodes/local_user.h"
#include "qmx_vyra/src/nodes/user_modules.h"

#include <atomic>
#include <string>

namespace osn
{
class UserSessions
{
public:
    UserSessions(LocalUser& user, UserModules& modules, LocalUserHost& host, CredentialKeychain& keychain,
                 const std::string& data_directory, const std::string& cache_directory);

    int UserCount() const;
    int UserFind(const ContactAddress& address) const;
    bool UserCreate(const rt::String_Ref& passcode, uint32_t flags,
                    const jxq::MrcRootSecretSeed* seed = nullptr);
    bool UserLogin(int index, const HashValue& hash);
    // Saves the credentials of the user on success and wipes them on failure.
    bool UserLogin(int index, const rt::String_Ref& passcode);
    bool UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed& seed);
    bool UserMigrate(const rt::String_Ref& name, const LocalUserMigrated& record);
    // index -1: the last user who signed in with a passcode.
    bool UserAutoLogin(int index);
    int UserAutoLoginAvailable(int index) const;
    void UserClearAutoLogin();
    bool UserLogout(bool clear_auto_login);
    bool UserNuke(const rt::String_Ref& passcode);
    bool UserRemove(int index, bool release_store_keys);
    std::string UserGetName(int index) const;

    bool SocialViewOpen(const rt::String_Ref& passcode);
    void SocialViewClose() { _user.LockSocialView(); }
    void SocialViewMasterMode(bool on);

    int GetUserNumber() const { return _user_number.load(); }
    bool IsUserReady() const { return _user_ready.load(); }
    bool IsMasterMode() const { return _master_mode.load(); }
    int64_t GetSignInTime() const { return _sign_in_time.load(); }
    std::string GetUserDirectory(int index) const;
    std::string GetCredentialPath(int index) const;

private:
    LocalUser& _user;
    UserModules& _modules;
    LocalUserHost& _host;
    CredentialKeychain& _keychain;
    std::string _data_directory;
    std::string _cache_directory;
    std::atomic<int> _user_number{-1};
    std::atomic<bool> _user_ready{false};
    std::atomic<bool> _master_mode{false};
    std::atomic<int64_t> _sign_in_time{0};

    // Master mode off and the directory of a new user made.
    bool _MakeUserDirectory(int index, std::string& directory);
    bool _PostUserInit(int index, const std::string& directory, bool new_user, uint32_t flags);
    void _StopModules(uint32_t started);
    void _SignOutFully(bool clear_auto_login);
    void _SaveCredential(int index);
    void _ClearCredential(int index);
    void _UpdateIntro(const std::string& directory);
};
} // namespace osn
