#pragma once
// rt::hash_map: the standard unordered map, hashed with the framework's functors. It adds nothing
// of its own and takes no lock.
#include "Nubo/core/rt/hash_functors.h"

#include <unordered_map>

namespace rt
{
template <typename K, typename V, typename H = std::hash<K>> using hash_map = std::unordered_map<K, V, H>;
} // namespace rt
