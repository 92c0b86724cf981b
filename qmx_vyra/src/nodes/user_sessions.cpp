/*
 * Signs local users in and out by driving one shared LocalUser and an ordered list of module
 * steps. Each way of signing in ends an earlier session, loads keys into the LocalUser and
 * finishes in _PostUserInit, which runs the steps; _StopModules undoes them for a failed start and
 * for a sign-out alike. Between the two, the user number tells the other methods whether someone
 * is signed in. Users are known only by their numbered directories, so counting, searching and
 * removing work straight on the file system.
 */
#include "qmx_vyra/src/nodes/user_sessions.h"

#include "Nubo/core/os/file.h"
#include "qmx_vyra/src/nodes/lib_api.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace osn
{
namespace
{
constexpr uint32_t RETRY_MS = 100;
constexpr uint32_t REMOVE_ATTEMPTS = 20;
// One record of the "keys" file as SetupDataSync writes it: 31 key bytes, then the slot byte.
constexpr uint32_t KEY_RECORD = 32;

bool IsDirectory(const std::string& path)
{
    // The error_code overload answers false on a failed lookup instead of throwing.
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

int64_t LocalMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
} // namespace

// The four objects are held by reference and must outlive this one; the paths are copied.
UserSessions::UserSessions(LocalUser& user, UserModules& modules, LocalUserHost& host,
                           CredentialKeychain& keychain, const std::string& data_directory,
                           const std::string& cache_directory)
    : _user(user), _modules(modules), _host(host), _keychain(keychain), _data_directory(data_directory),
      _cache_directory(cache_directory)
{
}

std::string UserSessions::GetUserDirectory(int index) const
{
    return _data_directory + "/users/no_" + std::to_string(index);
}

std::string UserSessions::GetCredentialPath(int index) const
{
    // A negative index selects the one record in the cache directory that all users share.
    return index < 0 ? _cache_directory + "/latest.cred" : GetUserDirectory(index) + "/latest.cred";
}

int UserSessions::UserCount() const
{
    // Counting stops at the first missing number: with no_0, no_1 and no_3 the answer is 2, so a
    // gap would hide no_3.
    int count = 0;
    while(IsDirectory(GetUserDirectory(count)))
        count++;
    return count;
}

int UserSessions::UserFind(const ContactAddress& address) const
{
    for(int i = 0; IsDirectory(GetUserDirectory(i)); i++)
    {
        // A user whose intro cannot be read is passed over, and the search goes on.
        LocalUserIntro intro;
        if(ReadIntro(GetUserDirectory(i) + "/intro", intro) &&
           std::memcmp(intro.address, address.Bytes, 32) == 0)
            return i;
    }
    return -1;
}

void UserSessions::_SignOutFully(bool clear_auto_login)
{
    // Blocks until the media queue is empty; every retry repeats the whole of UserLogout,
    // cancellations included.
    while(!UserLogout(clear_auto_login))
        _modules.PauseBeforeRetry(RETRY_MS);
}

bool UserSessions::UserCreate(const rt::String_Ref& passcode, uint32_t flags,
                              const jxq::MrcRootSecretSeed* seed)
{
    // A new user's modules cannot start beside a signed-in user's.
    if(_user_number.load() >= 0)
        _SignOutFully(false);
    // Numbers start at 0, so the count is also the first free number.
    int index = UserCount();
    std::string directory;
    if(!_MakeUserDirectory(index, directory) || !_user.Create(directory, passcode, seed))
        return false;
    return _PostUserInit(index, directory, true, flags);
}

bool UserSessions::_MakeUserDirectory(int index, std::string& directory)
{
    _master_mode = false;
    directory = GetUserDirectory(index);
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);
    return IsDirectory(directory);
}

bool UserSessions::UserLogin(int index, const HashValue& hash)
{
    if(index < 0)
        return false;
    std::string directory = GetUserDirectory(index);
    // Decrypting the views file proves the hash before the current session is touched.
    ProtectedView opened;
    if(!DecryptViews(directory + "/views", hash, opened))
        return false;
    if(_user_number.load() >= 0)
        _SignOutFully(false);
    _master_mode = false;
    // Set before the steps run, so that they already find this sign-in's time, and again once they
    // have finished.
    _sign_in_time = _host.GetNetworkTime();
    jxq::MrcRootSecretSeed seed;
    std::memcpy(seed.Bytes, opened.seed, sizeof(seed.Bytes));
    // The main view opens whatever view the passcode belongs to; pages open the others.
    if(_user.Init(directory, seed) && _PostUserInit(index, directory, false, 0))
    {
        _sign_in_time = _host.GetNetworkTime();
        return true;
    }
    _SignOutFully(false);
    return false;
}

bool UserSessions::UserLogin(int index, const rt::String_Ref& passcode)
{
    // A passcode that cannot be hashed ends like a wrong one: the saved credential is cleared.
    HashValue hash;
    bool ok = HashPasscode(passcode, hash) && UserLogin(index, hash);
    if(ok)
        _SaveCredential(index);
    else
        _ClearCredential(index);
    return ok;
}

bool UserSessions::UserLoginWithRootSeed(int index, const jxq::MrcRootSecretSeed& seed)
{
    if(index < 0)
        return false;
    // Passing true also wipes the saved credentials of all users, which the other sign-ins leave
    // in place when they end a session.
    if(_user_number.load() >= 0)
        _SignOutFully(true);
    std::string directory = GetUserDirectory(index);
    if(_user.Init(directory, seed) && _PostUserInit(index, directory, false, 0))
        return true;
    _SignOutFully(true);
    return false;
}

bool UserSessions::UserMigrate(const rt::String_Ref& name, const LocalUserMigrated& record)
{
    if(_user_number.load() >= 0)
        _SignOutFully(false);
    // The modules are started with new_user false, although the directory has just been made,
    // because the account itself already exists.
    int index = UserCount();
    std::string directory;
    if(_MakeUserDirectory(index, directory) && _user.Create(directory, name, record) &&
       _PostUserInit(index, directory, false, 0))
        return true;
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return false;
}

bool UserSessions::UserAutoLogin(int index)
{
    _master_mode = false;
    if(_user_number.load() >= 0)
        _SignOutFully(false);
    int64_t saved_at = 0;
    // The user comes from the record, not from index: with -1 the shared record decides who is
    // signed in.
    int user = _user.LoadCredential(GetCredentialPath(index), _data_directory, &saved_at);
    if(user < 0)
    {
        _SignOutFully(false);
        return false;
    }
    // The sign-in time of the passcode sign-in that wrote the record.
    _sign_in_time = saved_at;
    // Makes this user the one that index -1 finds next time. A failed copy does not stop the
    // sign-in.
    std::error_code ignored;
    std::filesystem::copy_file(GetCredentialPath(user), GetCredentialPath(-1),
                               std::filesystem::copy_options::overwrite_existing, ignored);
    if(_PostUserInit(user, GetUserDirectory(user), false, 0))
        return true;
    _SignOutFully(false);
    return false;
}

int UserSessions::UserAutoLoginAvailable(int index) const
{
    // Only reads the record and signs nobody in. A record whose expiry equals the current network
    // time already counts as expired.
    LocalUserCredential record;
    if(!LoadCredentialFile(_keychain, GetCredentialPath(index), record) || record.index < 0 ||
       record.expiry <= _host.GetNetworkTime())
        return -1;
    return record.index;
}

void UserSessions::UserClearAutoLogin()
{
    for(int i = 0, count = UserCount(); i < count; i++)
        _ClearCredential(i);
}

void UserSessions::_SaveCredential(int index)
{
    (void)_user.SaveCredential(index, GetCredentialPath(-1), GetCredentialPath(index));
}

void UserSessions::_ClearCredential(int index)
{
    (void)_user.SaveCredential(-1, GetCredentialPath(-1), GetCredentialPath(index));
}

bool UserSessions::_PostUserInit(int index, const std::string& directory, bool new_user, uint32_t flags)
{
    // The directory is trimmed to keep the context's promise of no trailing separator: "a/b//"
    // becomes "a/b".
    UserStartContext context{directory, new_user, flags};
    while(!context.directory.empty() && (context.directory.back() == '/' || context.directory.back() == '\\'))
        context.directory.pop_back();
    uint32_t started = 0;
    for(; started < _modules.GetStepCount(); started++)
    {
        // The user number is set as soon as the store opens, so later steps can already read it.
        // When step 3 must succeed and fails, started is 3: steps 2, 1 and 0 are stopped, but not
        // step 3 itself. A step whose answer is ignored counts as started even when it failed.
        bool ok = _modules.StartStep(started, context);
        if(started == 0 && ok)
            _user_number = index;
        if(!ok && _modules.GetStepCheck(started) == StepCheck::MUST_SUCCEED)
        {
            _StopModules(started);
            return false;
        }
    }
    // Set only after the last step, so a ready user has been through all of them.
    _user_ready = true;
    _modules.StartDataSync();
    _modules.StartReplay();
    _UpdateIntro(context.directory);
    _modules.UpdateLocation();
    return true;
}

void UserSessions::_StopModules(uint32_t started)
{
    // Runs down to step 1 and leaves step 0 out: with started at 3 it stops 2, then 1. With 0 or 1
    // the loop does nothing.
    for(uint32_t step = started; step-- > 1;)
        _modules.StopStep(step);
    _user_number = -1;
    _user.Term();
    // The store closes last, once nothing of the user uses it.
    if(started > 0)
        _modules.StopStep(0);
}

void UserSessions::_UpdateIntro(const std::string& directory)
{
    LocalUserIntro intro;
    int64_t now = _host.GetNetworkTime();
    // Without a readable record a new one is built from the user's address, which UserFind
    // compares; otherwise only the latest sign-in changes.
    if(!ReadIntro(directory + "/intro", intro))
    {
        std::memcpy(intro.address, _user.GetMyAddress().Bytes, 32);
        intro.created = now;
    }
    intro.latest_sign_in = now;
    (void)WriteIntro(directory + "/intro", intro);
}

bool UserSessions::UserLogout(bool clear_auto_login)
{
    _user_ready = false;
    _master_mode = false;
    _modules.CancelPendingWork();
    _modules.StopDataSync();
    if(clear_auto_login)
    {
        UserClearAutoLogin();
        _sign_in_time = 0;
    }
    // On false the modules still run and the user number stands, but the ready flag is already
    // off, so the caller has to try again until it gets true.
    if(_modules.MediaTasksRemain())
        return false;
    // Keys can be loaded without a user number when a sign-in failed before the store opened. The
    // full step count is passed then too, so stop functions must cope with a step that never
    // started.
    if(_user_number.load() >= 0 || _user.HasKeys())
        _StopModules(_modules.GetStepCount());
    return true;
}

bool UserSessions::UserNuke(const rt::String_Ref& passcode)
{
    // Read before the sign-out, which resets the number to -1; UserRemove would refuse a user who
    // is still signed in.
    int index = _user_number.load();
    if(index < 0 || !_user.VerifyPasscode(passcode))
        return false;
    _SignOutFully(true);
    _modules.PauseBeforeRetry(2 * RETRY_MS);
    return UserRemove(index, false);
}

bool UserSessions::UserRemove(int index, bool release_store_keys)
{
    // With user 1 signed in, user 2 can be removed, but users 0 and 1 cannot.
    int signed_in = _user_number.load();
    int count = UserCount();
    // Renumbering moves every later user's files: a signed-in user among them would keep writing
    // under its old number, into another user's directory.
    if(index < 0 || index >= count || (signed_in >= 0 && signed_in >= index))
        return false;
    std::string directory = GetUserDirectory(index);
    if(release_store_keys)
    {
        std::ifstream in(directory + "/keys", std::ios::binary);
        std::string keys((std::istreambuf_iterator<char>(in)), {});
        // An incomplete record at the end is ignored: 70 bytes give records at 0 and 32, and the
        // last 6 are skipped.
        for(size_t at = 0; at + KEY_RECORD <= keys.size(); at += KEY_RECORD)
            _modules.ReleaseStoreKey(uint8_t(keys[at + 31]),
                                     reinterpret_cast<const uint8_t*>(keys.data() + at));
    }
    // Out of the numbering first, so a crash never leaves a gap that hides the later users.
    std::string removed = directory + "_remove" + std::to_string(LocalMilliseconds());
    std::error_code error;
    std::filesystem::rename(directory, removed, error);
    if(error)
        return false;
    // Ascending order matters, since each rename needs the number below to be free: removing 1 of
    // 4 users moves 2 to 1, then 3 to 2.
    for(int i = index + 1; i < count; i++)
        std::filesystem::rename(GetUserDirectory(i), GetUserDirectory(i - 1), error);
    // Up to 20 tries, 100 ms apart, so about two seconds of waiting. The answer is true even if
    // files remain, because the user has already left the numbering.
    for(uint32_t attempt = 0; attempt < REMOVE_ATTEMPTS; attempt++)
    {
        std::filesystem::remove_all(removed, error);
        if(!error)
            break;
        _modules.PauseBeforeRetry(RETRY_MS);
    }
    return true;
}

std::string UserSessions::UserGetName(int index) const
{
    rt::String text;
    if(index < 0 || !os::File::LoadText((GetUserDirectory(index) + "/username").c_str(), text))
        return std::string();
    return std::string(text.Begin(), text.GetLength());
}

bool UserSessions::SocialViewOpen(const rt::String_Ref& passcode)
{
    // Master mode ends even when the passcode is then refused.
    _master_mode = false;
    HashValue hash;
    return _user.GetCurrentView() != VIEW_NONE && HashPasscode(passcode, hash) &&
           _user._SwitchSocialView(hash);
}

void UserSessions::SocialViewMasterMode(bool on)
{
    // The exchange returns the previous value, so the event is raised only on a real change.
    if(_master_mode.exchange(on) != on)
        _host.RaiseEvent(osne_event_social_view_switched);
}
} // namespace osn
