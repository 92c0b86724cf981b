#pragma once
// osn::UserStorage: the signed-in user's RocksDB database, "<user dir>/db/main", with its
// "runtime" column family open. The contact book, the chat and feed stores, the peer tunnels, file
// serving and downloads and device sync open their own families in it. It is open exactly while a
// user is signed in; a second Init closes the first store before it opens the next.
//
// Threads: Init and Term under osn::g_LockCS; the database and its handles from any threads at
// once, but never while Init or Term runs.
// On failure: Init answers false and leaves the store closed when the database or its "runtime"
// family cannot be opened.
#include "Nubo/core/ext/rocksdb/rocks_storage.h"
#include "Nubo/core/rt/string_ref.h"

#include <string>

namespace osn
{
class UserStorage
{
public:
    UserStorage() = default;
    ~UserStorage() { Term(); }
    UserStorage(const UserStorage&) = delete;
    UserStorage& operator=(const UserStorage&) = delete;

    [[nodiscard]] bool Init(const rt::String_Ref& user_dir);
    void Term();

    bool IsOpen() const { return _database.IsOpen(); }
    ext::RocksStorage& GetDatabase() { return _database; }
    ext::RocksDB& GetRuntime() { return _runtime; }
    // The directory as Init kept it (one trailing separator dropped).
    const std::string& GetUserDirectory() const { return _user_dir; }

private:
    ext::RocksStorage _database;
    ext::RocksDB _runtime;
    std::string _user_dir;
};
} // namespace osn
