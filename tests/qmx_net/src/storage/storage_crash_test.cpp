// A writer process is killed with SIGKILL at a random point while it stores plain and paged values
// through a unified factory's stores; the databases then reopen with every write that had returned
// whole, and the value being written whole or absent.
#include <gtest/gtest.h>

#include "qmx_net/src/storage/unified_storage_factory.h"
#include "tests/qmx_net/src/storage/storage_fixture.h"
#include "tests/support/temp_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <set>

extern char** environ;

using namespace storage_testing;

namespace
{
constexpr const char* WRITER_DIR = "QUORVEL_STORAGE_CRASH_WRITER_DIR";
constexpr int REPORT_FD = 3;
constexpr uint32_t MOST_WRITES = 1000; // a writer never killed still ends
constexpr uint32_t PAGE = jxq::itfc::KVStore::PAGE_SIZE;
const jxq::DhtAddress SWARM = Swarm(7);

// What the writer reports after each write returned: the kind and the index.
struct Report
{
    char kind; // 'p' plain, 'v' paged
    uint32_t index;
};

std::string PlainKey(uint32_t i) { return "plain/" + std::to_string(i); }
std::string PlainValue(uint32_t i) { return Pattern(40 + i % 700, i); }
jxq::HashValue PagedKey(uint32_t i)
{
    jxq::HashValue h = Hash(0xC3);
    std::memcpy(h.Bytes, &i, sizeof(i));
    return h;
}
// From one byte to three pages, so that most values span several pages.
std::string PagedValue(uint32_t i) { return Pattern(1 + (i * 2654435761u) % (3 * PAGE), i); }

jxq::itfc::StorageFactory* FactoryAt(const std::string& dir)
{
    return jxq::AllocateUnifiedStorageFactory(dir + "/relay", jxq::ROCKS_MERGE_ALL, "", dir + "/kvs",
                                              jxq::ROCKS_MERGE_NONE);
}

// The child's whole life: write until killed.
[[noreturn]] void RunWriter(const std::string& dir)
{
    jxq::itfc::StorageFactory* factory = FactoryAt(dir);
    jxq::itfc::MrcMessageRelayStorage relay = factory->CreateMessageRelayStorage(&SWARM, false);
    jxq::itfc::DistributedValueStorage values = factory->CreateDistributedValueStorge(&SWARM, true);
    if(!relay.Packets || !values.Values)
        _exit(2);
    for(uint32_t i = 0; i < MOST_WRITES; i++)
    {
        if(!relay.Packets->Set(PlainKey(i), PlainValue(i)))
            _exit(3);
        Report plain{'p', i};
        if(write(REPORT_FD, &plain, sizeof(plain)) != sizeof(plain))
            _exit(4);
        const jxq::HashValue key = PagedKey(i);
        if(!values.Values->SaveAllPages(jxq::itfc::KVStoreKey::Of(key), PagedValue(i)))
            _exit(3);
        Report paged{'v', i};
        if(write(REPORT_FD, &paged, sizeof(paged)) != sizeof(paged))
            _exit(4);
    }
    _exit(0);
}

// Starts this test program again as the writer, its reports on a pipe.
pid_t SpawnWriter(const std::string& dir, int& reports)
{
    int made[2];
    if(pipe(made) != 0)
        return -1;
    // Above the report descriptor and closed on exec, so the writer keeps only its copy.
    int pipe_fds[2] = {fcntl(made[0], F_DUPFD_CLOEXEC, REPORT_FD + 1),
                       fcntl(made[1], F_DUPFD_CLOEXEC, REPORT_FD + 1)};
    close(made[0]);
    close(made[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], REPORT_FD);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string filter = "--gtest_filter=StorageCrash.KilledWriterLosesNoReturnedWrite";
    char exe[] = "/proc/self/exe";
    char* argv[] = {exe, filter.data(), nullptr};
    setenv(WRITER_DIR, dir.c_str(), 1);
    pid_t pid = -1;
    if(posix_spawn(&pid, exe, &actions, nullptr, argv, environ) != 0)
        pid = -1;
    unsetenv(WRITER_DIR);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    reports = pipe_fds[0];
    return pid;
}

bool ReadReport(int fd, Report& report)
{
    size_t got = 0;
    char* bytes = reinterpret_cast<char*>(&report);
    while(got < sizeof(report))
    {
        ssize_t n = read(fd, bytes + got, sizeof(report) - got);
        if(n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}
} // namespace

TEST(StorageCrash, KilledWriterLosesNoReturnedWrite)
{
    if(const char* dir = std::getenv(WRITER_DIR))
        RunWriter(dir);

    std::random_device device;
    const unsigned seed = device();
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    for(int round = 0; round < 3; round++)
    {
        SCOPED_TRACE(testing::Message() << "round " << round);
        testing_support::TempFolder tmp;
        int reports = -1;
        pid_t writer = SpawnWriter(tmp.path, reports);
        ASSERT_GT(writer, 0);

        // Kill after a random number of returned writes; whatever the writer reported before it
        // died is still in the pipe.
        const int kill_after = std::uniform_int_distribution<int>(2, 60)(random);
        uint32_t plain_done = 0, paged_done = 0;
        Report report;
        for(int seen = 0; seen < kill_after && ReadReport(reports, report); seen++)
            (report.kind == 'p' ? plain_done : paged_done) = report.index + 1;
        kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
        while(ReadReport(reports, report))
            (report.kind == 'p' ? plain_done : paged_done) = report.index + 1;
        close(reports);

        jxq::itfc::StorageFactory* factory = FactoryAt(tmp.path);
        jxq::itfc::MrcMessageRelayStorage relay = factory->CreateMessageRelayStorage(&SWARM, false);
        jxq::itfc::DistributedValueStorage values = factory->CreateDistributedValueStorge(&SWARM, true);
        ASSERT_NE(relay.Packets, nullptr);
        ASSERT_NE(values.Values, nullptr);
        std::string buffer;
        for(uint32_t i = 0; i < plain_done; i++)
            EXPECT_TRUE(Text(relay.Packets->Get(PlainKey(i), buffer)) == PlainValue(i)) << "plain " << i;
        for(uint32_t i = 0; i < paged_done; i++)
        {
            const jxq::HashValue key = PagedKey(i);
            EXPECT_TRUE(Text(values.Values->LoadAllPages(KVStoreKey::Of(key), buffer)) == PagedValue(i))
                << "paged " << i;
        }
        // The writes under way when the kill came: whole or not there.
        KVStoreKey plain = relay.Packets->Get(PlainKey(plain_done), buffer);
        EXPECT_TRUE(plain.IsEmpty() || Text(plain) == PlainValue(plain_done));
        const jxq::HashValue open_key = PagedKey(paged_done);
        KVStoreKey paged = values.Values->LoadAllPages(KVStoreKey::Of(open_key), buffer);
        EXPECT_TRUE(paged.IsEmpty() || Text(paged) == PagedValue(paged_done)) << "paged " << paged_done;
        ReleaseAll(relay);
        ReleaseAll(values);
        factory->Release();
    }
}
