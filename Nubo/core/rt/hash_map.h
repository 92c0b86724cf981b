#pragma once
// rt::hash_map: the standard unordered map with the framework's hash functor of the key. It adds
// nothing of its own and takes no lock.
#include <functional>
#include <unordered_map>

namespace rt
{
template <typename K, typename V, typename H = std::hash<K>>
using hash_map = std::unordered_map<K, V, H, std::equal_to<K>>;
} // namespace rt
