/*
 * Draws random bytes from _objc_randomize, then from OpenSSL if that fails. Single words come from
 * a per-thread reserve, refilled when it is empty or the fork count has changed.
 */
#include "Nubo/core/ext/ipp/secure_random.h"

#include "Nubo/core/os/objc_wrap.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <pthread.h>

namespace ext::ipp
{
namespace
{
// Counts forks in the child, so a reserve drawn before the fork is thrown away after it.
std::atomic<uint32_t> forks{0};
void _CountFork() { forks.fetch_add(1, std::memory_order_relaxed); }

struct Reserve
{
    static constexpr uint32_t WORDS = 64;
    uint32_t words[WORDS];
    uint32_t left = 0;
    uint32_t drawn_in = 0; // the fork count when it was drawn
    ~Reserve() { OPENSSL_cleanse(words, sizeof(words)); }
};
} // namespace

bool SecureRandomBytes(void* buffer, uint32_t len)
{
    if(_objc_randomize(buffer, len))
        return true;
    // RAND_bytes takes an int length, so longer requests fail.
    return len <= uint32_t(INT32_MAX) && RAND_bytes(static_cast<unsigned char*>(buffer), int(len)) == 1;
}

bool SecureRandomWord(uint32_t& word)
{
    // Registered once per process; if that fails, forks would go unseen, so each word is drawn
    // directly.
    static const bool fork_counted = pthread_atfork(nullptr, nullptr, _CountFork) == 0;
    if(!fork_counted)
        return SecureRandomBytes(&word, sizeof(word));
    thread_local Reserve reserve;
    uint32_t now = forks.load(std::memory_order_relaxed);
    if(reserve.left == 0 || reserve.drawn_in != now)
    {
        // Emptied first, so a failed draw leaves no old words to hand out.
        reserve.left = 0;
        if(!SecureRandomBytes(reserve.words, sizeof(reserve.words)))
            return false;
        reserve.left = Reserve::WORDS, reserve.drawn_in = now;
    }
    word = reserve.words[--reserve.left];
    // Clears the used word from memory.
    reserve.words[reserve.left] = 0;
    return true;
}
} // namespace ext::ipp
