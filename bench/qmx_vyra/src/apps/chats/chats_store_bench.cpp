// The chat store on a chat of 100 000 messages, beside SQLite keeping the same values: filing one
// more message with its chat's summary, and reading 50-message pages newest first from a random
// point. SQLite runs in WAL mode with synchronous=NORMAL (the user store's writes are not synced
// either), one transaction per message, the messages in a table keyed by (chat, time, sender,
// CRC) without row ids and the summaries in a table keyed by chat. Both sides hand the page over
// as the same decoded copies, so the difference is the store.
//
// And a stored value read back: our parser checks the table and builds the decoded message block
// the apps take, then the builder writes it again; FlatBuffers' generated verifier and accessors
// read the same fields in place, and its builder writes them again.
#include "qmx_vyra/src/apps/chats/chat_message_generated.h"
#include "qmx_vyra/src/apps/chats/chats_app_store.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <climits>
#include <memory>
#include <random>
#include <string>

namespace
{
using chats_testing::Build;
using chats_testing::MessageSpec;

// Message i of the filled chat has time FIRST + i * STEP, so the newest of the 100 000 is at
// 1'700'099'999'000. RandomFrom relies on this even spacing to turn an index into a time.
constexpr int MESSAGES = 100'000;
constexpr int PAGE = 50;
constexpr int64_t FIRST = 1'700'000'000'000;
constexpr int64_t STEP = 1000;

MessageSpec Spec(osn_contact sender, int64_t time)
{
    MessageSpec spec;
    spec.sender = sender;
    spec.timestamp = time;
    spec.crc = uint32_t(time * 2654435761u);
    // Times are multiples of 1000, so the number takes 100 values, 0 to 99000, and the text
    // repeats every 100 messages.
    spec.payload = "a chat line of about the length people write, number " + std::to_string(time % 100000);
    return spec;
}

// Frees a page from either store: the messages first, because their pointers live in the list. A
// null list skips the loop.
void ReleasePage(osn_messages* list)
{
    for(uint32_t i = 0; list && i < list->count; i++)
        osn_free(list->messages[i]);
    osn_free(list);
}

// The store is built on the node, so the node is declared first and destroyed last.
struct OurChat
{
    chats_testing::FakeAppNode node;
    osn::ChatsAppStore store{node};
    osn_contact chat;
    int64_t next = FIRST;

    OurChat()
    {
        (void)store.Init();
        chat = osn_contact(node.AddPerson(2)->Handle);
        // Every third message has sender 0 and the others the chat's handle, the mix the SQLite
        // side gets too. The loop leaves next one STEP past the newest message.
        for(int i = 0; i < MESSAGES; i++, next += STEP)
            (void)store.SaveMessage(chat, Build(Spec(i % 3 ? chat : 0, next)), false);
    }
    static OurChat& Get()
    {
        // Filled on the first call and kept for the whole process. Benchmark functions are called
        // repeatedly as the library settles the iteration count, and next must go on rising
        // between those calls so that no time is filed twice.
        static OurChat one;
        return one;
    }
};

class SqliteChat
{
public:
    sqlite3* db = nullptr;
    sqlite3_stmt *insert = nullptr, *summary = nullptr, *page = nullptr, *begin = nullptr, *commit = nullptr;
    int64_t next = FIRST;
    testing_support::TempFolder folder;

    SqliteChat()
    {
        sqlite3_open((folder / "chats.db").c_str(), &db);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("CREATE TABLE messages(chat INTEGER, time INTEGER, sender INTEGER, crc INTEGER, value BLOB,"
             " PRIMARY KEY(chat, time, sender, crc)) WITHOUT ROWID");
        Exec("CREATE TABLE chats(chat INTEGER PRIMARY KEY, count INTEGER, last_time INTEGER, last BLOB)");
        // A message whose four key columns are already there changes no row, which Save reads as
        // "not added".
        Prepare("INSERT OR IGNORE INTO messages VALUES(?1, ?2, ?3, ?4, ?5)", insert);
        // Both assignments see the old last_time. With last_time 2000, a message at 1000 raises
        // the count but leaves last alone, while one at 2000 replaces last, as ties go to the
        // later arrival.
        Prepare("INSERT INTO chats VALUES(?1, 1, ?2, ?3) ON CONFLICT(chat) DO UPDATE SET count = count + 1,"
                " last_time = max(last_time, ?2), last = CASE WHEN ?2 >= last_time THEN ?3 ELSE last END",
                summary);
        // The bound is exclusive, and the table is ordered by its primary key, so a page is a
        // backward walk from ?2 without a sort.
        Prepare("SELECT value FROM messages WHERE chat = ?1 AND time < ?2 ORDER BY time DESC LIMIT ?3", page);
        Prepare("BEGIN", begin);
        Prepare("COMMIT", commit);
        // One transaction covers the whole fill, so Save is told not to open its own: SQLite
        // refuses a BEGIN inside another.
        Exec("BEGIN");
        for(int i = 0; i < MESSAGES; i++, next += STEP)
            Save(Spec(i % 3 ? 20 : 0, next), false);
        Exec("COMMIT");
    }
    // Statements are finalized before the close, since sqlite3_close fails while any remain. The
    // folder member is destroyed after this body, when the database is already closed.
    ~SqliteChat()
    {
        for(sqlite3_stmt* s : {insert, summary, page, begin, commit})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    static SqliteChat& Get()
    {
        static SqliteChat one;
        return one;
    }

    // Files one message in chat 20 and updates the summary only if the message was new, so a
    // duplicate doesn't raise the count. The commit runs in both cases, or the next BEGIN would
    // fail.
    void Save(const MessageSpec& spec, bool own_transaction)
    {
        const chats_testing::MessageBlock block = Build(spec);
        const osn::osn_message_fb_builder value(*block);
        if(own_transaction)
            Step(begin);
        sqlite3_bind_int64(insert, 1, 20);
        sqlite3_bind_int64(insert, 2, spec.timestamp);
        sqlite3_bind_int64(insert, 3, spec.sender);
        sqlite3_bind_int64(insert, 4, spec.crc);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so value has to outlive
        // both steps below.
        sqlite3_bind_blob(insert, 5, value.GetBuffer(), int(value.GetSize()), SQLITE_STATIC);
        const bool added = Step(insert) && sqlite3_changes(db) > 0;
        if(added)
        {
            sqlite3_bind_int64(summary, 1, 20);
            sqlite3_bind_int64(summary, 2, spec.timestamp);
            sqlite3_bind_blob(summary, 3, value.GetBuffer(), int(value.GetSize()), SQLITE_STATIC);
            Step(summary);
        }
        if(own_transaction)
            Step(commit);
    }
    // Returns up to PAGE messages older than from, newest first; the caller frees the list with
    // ReleasePage.
    osn_messages* Page(int64_t from)
    {
        osn::MessageListBuilder list;
        sqlite3_bind_int64(page, 1, 20);
        sqlite3_bind_int64(page, 2, from);
        sqlite3_bind_int(page, 3, PAGE);
        while(sqlite3_step(page) == SQLITE_ROW)
        {
            // The blob belongs to the current row and is gone after the next sqlite3_step, so it
            // is parsed and added within this turn.
            osn::osn_message_parser parser(static_cast<const uint8_t*>(sqlite3_column_blob(page, 0)),
                                           size_t(sqlite3_column_bytes(page, 0)));
            if(const osn_message* m = parser.Message())
                (void)list.Add(*m);
        }
        // Ends the read and lets the statement be bound again for the next page.
        sqlite3_reset(page);
        return list.Take(20);
    }

private:
    void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    void Prepare(const char* sql, sqlite3_stmt*& out) { sqlite3_prepare_v2(db, sql, -1, &out, nullptr); }
    // Resets whatever the result, because a statement that has been stepped can't take new
    // bindings until then. The result is kept from before the reset.
    bool Step(sqlite3_stmt* s)
    {
        const int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE || rc == SQLITE_ROW;
    }
};

void SaveMessage_Quorvel(benchmark::State& state)
{
    OurChat& chat = OurChat::Get();
    for(auto _ : state) // the block is built inside the loop on both sides
        benchmark::DoNotOptimize(
            chat.store.SaveMessage(chat.chat, Build(Spec(chat.chat, chat.next += STEP)), false));
    state.SetItemsProcessed(state.iterations());
}

void SaveMessage_Sqlite(benchmark::State& state)
{
    SqliteChat& chat = SqliteChat::Get();
    for(auto _ : state)
        chat.Save(Spec(20, chat.next += STEP), true);
    state.SetItemsProcessed(state.iterations());
}

// The index runs from 50 to 99 999, so even the lowest point, FIRST + 50 * STEP, has messages 0 to
// 49 before it and a page is always full. Messages added by the save benchmarks are newer than any
// point drawn.
int64_t RandomFrom(std::mt19937_64& random)
{
    return FIRST + int64_t(random() % (MESSAGES - PAGE) + PAGE) * STEP;
}

void NewestFirstPage_Quorvel(benchmark::State& state)
{
    OurChat& chat = OurChat::Get();
    // The same seed on both sides gives both stores the same sequence of points.
    std::mt19937_64 random(5);
    for(auto _ : state)
    {
        osn_messages* list =
            chat.store.SearchMessageByChat(chat.chat, RandomFrom(random), LLONG_MIN, PAGE, false);
        if(!list || list->count != PAGE)
            state.SkipWithError("short page");
        ReleasePage(list);
    }
    // Items are messages, not pages: 50 for each iteration.
    state.SetItemsProcessed(state.iterations() * PAGE);
}

void NewestFirstPage_Sqlite(benchmark::State& state)
{
    SqliteChat& chat = SqliteChat::Get();
    std::mt19937_64 random(5);
    for(auto _ : state)
    {
        osn_messages* list = chat.Page(RandomFrom(random));
        if(!list || list->count != PAGE)
            state.SkipWithError("short page");
        ReleasePage(list);
    }
    state.SetItemsProcessed(state.iterations() * PAGE);
}

// A stored value with a greeting and a hash list, as a received greeting files it.
const std::vector<uint8_t>& StoredValue()
{
    // Built once, outside the timed loops, so both readers get identical bytes. They are copied
    // out because the builder ends with the lambda.
    static const std::vector<uint8_t> value = []
    {
        MessageSpec spec = Spec(-2, FIRST);
        spec.greeting = chats_testing::Greeting(7, 69);
        spec.hashes_total = 2, spec.hashes_first = 1;
        const chats_testing::MessageBlock block = Build(spec);
        const osn::osn_message_fb_builder built(*block);
        return std::vector<uint8_t>(built.GetBuffer(), built.GetBuffer() + built.GetSize());
    }();
    return value;
}

void ReadAndRebuild_Quorvel(benchmark::State& state)
{
    const std::vector<uint8_t>& value = StoredValue();
    for(auto _ : state)
    {
        osn::osn_message_parser parser(value.data(), value.size());
        const osn_message* m = parser.Message();
        if(!m)
            state.SkipWithError("value did not parse");
        const osn::osn_message_fb_builder again(*m);
        benchmark::DoNotOptimize(again.GetSize());
    }
    state.SetItemsProcessed(state.iterations());
}

void ReadAndRebuild_FlatBuffers(benchmark::State& state)
{
    const std::vector<uint8_t>& value = StoredValue();
    // Clear keeps the builder's memory, so later iterations write into a buffer that has already
    // grown.
    flatbuffers::FlatBufferBuilder builder(256);
    for(auto _ : state)
    {
        // The generated accessors follow offsets without bounds checks, so the verifier has to run
        // before them.
        flatbuffers::Verifier verifier(value.data(), value.size());
        if(!osn::chats::VerifyChatMessageBuffer(verifier))
            state.SkipWithError("value did not verify");
        const osn::chats::ChatMessage* m = osn::chats::GetChatMessage(value.data());
        builder.Clear();
        auto copy = [&](const flatbuffers::Vector<uint8_t>* v)
        {
            // An absent vector reads as null, and the zero offset returned for it leaves the field
            // out of the new table.
            return v ? builder.CreateVector(v->data(), v->size())
                     : flatbuffers::Offset<flatbuffers::Vector<uint8_t>>();
        };
        // FlatBuffers can't create a vector while a table is being built, so all three are written
        // before CreateChatMessage starts one.
        const auto content = copy(m->content()), greeting = copy(m->greeting()),
                   offloads = copy(m->offloads());
        builder.Finish(osn::chats::CreateChatMessage(builder, m->sender(), m->timestamp(), m->msg_crc(),
                                                     m->app(), m->action(), content, greeting, offloads));
        benchmark::DoNotOptimize(builder.GetSize());
    }
    state.SetItemsProcessed(state.iterations());
}
} // namespace

BENCHMARK(SaveMessage_Quorvel);
BENCHMARK(SaveMessage_Sqlite);
BENCHMARK(NewestFirstPage_Quorvel);
BENCHMARK(NewestFirstPage_Sqlite);
BENCHMARK(ReadAndRebuild_Quorvel);
BENCHMARK(ReadAndRebuild_FlatBuffers);
