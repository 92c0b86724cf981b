/*
 * Creates the plain store without throwing when its own allocation fails.
 */
#include "qmx_net/src/storage/kv_store_in_mem.h"

namespace jxq
{
itfc::KVStore* AllocateMemoryKVStore() { return new(std::nothrow) _impl::KVStoreInMem(); }
} // namespace jxq
