#include "Nubo/core/ext/ipp/secure_random.h"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
// Words keep coming, none handed out twice, past several refills of a thread's reserve (a spent
// reserve hands out the zeros it leaves behind, a stuck one the same word).
TEST(IppSecureRandom, WordsKeepComingAcrossRefills)
{
    std::set<uint32_t> words;
    for(int i = 0; i < 3 * 64 + 10; i++)
    {
        uint32_t word;
        ASSERT_TRUE(ext::ipp::SecureRandomWord(word));
        words.insert(word);
    }
    EXPECT_GE(words.size(), 3u * 64 + 8); // two chance collisions in 2^32 are allowed
}

// A forked child does not hand out the words its parent's reserve still holds.
TEST(IppSecureRandom, AForkedChildDrawsAfresh)
{
    uint32_t word;
    ASSERT_TRUE(ext::ipp::SecureRandomWord(word)); // the reserve now holds words
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if(child == 0)
    {
        uint32_t childs = 0;
        bool ok =
            ext::ipp::SecureRandomWord(childs) && write(fds[1], &childs, sizeof(childs)) == sizeof(childs);
        _exit(ok ? 0 : 1);
    }
    uint32_t childs = 0, parents = 0;
    ASSERT_EQ(read(fds[0], &childs, sizeof(childs)), ssize_t(sizeof(childs)));
    int status = 0;
    waitpid(child, &status, 0);
    close(fds[0]), close(fds[1]);
    ASSERT_TRUE(ext::ipp::SecureRandomWord(parents));
    EXPECT_EQ(status, 0);
    EXPECT_NE(childs, parents);
}
} // namespace
