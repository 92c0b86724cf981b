/*
 * Gives each thread one reusable string, which its next GetAs may overwrite.
 */
#include "qmx_net/src/storage/kv_store.h"

namespace jxq
{
std::string& KVStore::_ThreadBuffer()
{
    thread_local std::string buffer;
    return buffer;
}
} // namespace jxq
