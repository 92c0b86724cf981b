/*
 * Opens and closes the user's database together with its "runtime" family under g_LockCS. Init
 * first closes any earlier store and undoes a half-finished opening through Term, which takes the
 * lock again while Init holds it.
 */
#include "qmx_vyra/src/base/user_storage.h"

#include "qmx_vyra/src/base/storage_lock.h"
#include "qmx_vyra/src/base/store_directory.h"

namespace osn
{
bool UserStorage::Init(const rt::String_Ref& user_dir)
{
    os::CriticalSection::Holder hold(g_LockCS);
    Term();
    _user_dir = _details::StoreDirectory(user_dir);
    if(_database.Open((_user_dir + "/db/main").c_str(), ext::ROCKSSTG_DEFAULT, false, 2, 1,
                      ext::ROCKSSTG_CACHE_DEFAULT))
        _runtime = _database.Get("runtime", true);
    if(_runtime.IsEmpty())
    {
        Term();
        return false;
    }
    return true;
}

void UserStorage::Term()
{
    os::CriticalSection::Holder hold(g_LockCS);
    // The family's handle is let go before the database it belongs to closes.
    _runtime.Empty();
    _database.Close(false);
}
} // namespace osn
