// The feed store on a community of 100 000 rows (50 000 posts, and 50 000 replies: 50 to each of
// 1000 posts), beside SQLite keeping the same values in one table indexed on (entity, quote, time)
// and on (entity, time, CRC): a 50-post page newest first from a random point, the 50 answers of
// a random replied post, and a quoted message found by its community, time and CRC (ours also
// checks its author). SQLite runs in WAL mode with synchronous=NORMAL, as the user store does not
// sync either. Both sides hand the page over as the same decoded copies.
#include "qmx_vyra/src/apps/chats/chats_app.h"
#include "qmx_vyra/src/apps/chats/feed_app_store.h"
#include "qmx_vyra/src/apps/chats/osn_message_fb_builder.h"
#include "qmx_vyra/src/apps/chats/osn_message_parser.h"
#include "tests/qmx_vyra/src/apps/chats/chats_fixture.h"
#include "tests/support/temp_folder.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <climits>
#include <random>
#include <string>

namespace
{
using chats_testing::Build;
using chats_testing::MessageSpec;

// Fills two stores with the same 100 000 synthetic messages and times three kinds of read on each.
// FillCommunity makes each message through Spec and hands it to a save callback, so OurFeed and
// SqliteFeed receive the same rows in the same order. Each store is a function-local static, built
// by the first benchmark that asks for it and only read afterwards. Pages and Quoted hold the
// timed loops; both sides of a pair start from the same seed and so ask for the same sequence.
// Freeing the results is timed too, on both sides.
constexpr int POSTS = 50'000;
constexpr int REPLIED = 1000;
constexpr int ANSWERS = 50;
constexpr int PAGE = 50;
constexpr int64_t FIRST = 1'700'000'000'000;
constexpr int64_t STEP = 1000;
constexpr uint8_t AUTHOR = 2;

// The time and CRC must equal those Spec gives the same post, or a lookup by quote finds nothing,
// so a change to either formula belongs in both places. Post 3, for example, has the timestamp
// FIRST + 3000.
osn_media_quote QuoteOfPost(int post)
{
    osn_media_quote quote;
    std::memcpy(quote.sender, chats_testing::FakeAppNode::AddressOf(AUTHOR).Bytes, 32);
    quote.timestamp = FIRST + post * STEP;
    quote.msg_crc = uint32_t(quote.timestamp * 2654435761u);
    return quote;
}

// Post i at FIRST + i * STEP; reply j of replied post k a millisecond step after the posts.
MessageSpec Spec(int64_t time, const osn_media_quote* quote)
{
    MessageSpec spec;
    spec.app = 3;
    spec.timestamp = time;
    spec.crc = uint32_t(time * 2654435761u);
    spec.greeting = chats_testing::GreetingFrom(AUTHOR);
    // Times are multiples of 1000, so the number runs through 0, 1000 and so on to 99000 and the
    // texts repeat every 100 messages.
    const std::string text =
        "a post of about the length people write, number " + std::to_string(time % 100000);
    if(quote)
    {
        // A reply's payload is the raw bytes of the quote, one byte for the type of the text, the
        // text's length as 4 bytes in host order, then the text itself. A post leaves kind at its
        // default and carries the text alone.
        spec.kind = osne_mime_quote;
        spec.payload.assign(reinterpret_cast<const char*>(quote), sizeof(*quote));
        spec.payload += std::string(1, char(osne_mime_text_utf8));
        const uint32_t length = uint32_t(text.size());
        spec.payload.append(reinterpret_cast<const char*>(&length), 4);
    }
    spec.payload += text;
    return spec;
}

// Every message of the community, in one order for both sides.
template <typename SAVE> void FillCommunity(SAVE&& save)
{
    for(int i = 0; i < POSTS; i++)
        save(Spec(FIRST + i * STEP, nullptr), nullptr);
    // Replies start one step after the last post, so a page that begins at a post's time and goes
    // back cannot meet a reply.
    const int64_t replies = FIRST + int64_t(POSTS) * STEP;
    for(int k = 0; k < REPLIED; k++)
    {
        // Replied posts are spread evenly, every 50th one: k = 3 quotes post 150, and its reply j
        // = 7 comes 157 steps after the first reply.
        const osn_media_quote quote = QuoteOfPost(k * (POSTS / REPLIED));
        for(int j = 0; j < ANSWERS; j++)
            save(Spec(replies + (int64_t(k) * ANSWERS + j) * STEP, &quote), &quote);
    }
}

// Each message is an allocation of its own, apart from the list, so the messages go first, while
// the list can still be read. A null list skips the loop.
void ReleasePage(osn_messages* list)
{
    for(uint32_t i = 0; list && i < list->count; i++)
        osn_free(list->messages[i]);
    osn_free(list);
}

// The store under test. Members are built in order of declaration, and chats and store take
// references to those above them, so the order must stay.
struct OurFeed
{
    chats_testing::FakeAppNode node;
    osn::ChatsApp chats{node};
    osn::FeedAppStore store{node, chats};
    osn_contact community;

    OurFeed()
    {
        (void)chats.Init();
        (void)store.Init();
        community = osn_contact(node.AddCommunity(40)->Handle);
        FillCommunity([&](const MessageSpec& spec, const osn_media_quote*)
                      { (void)store.SaveMessage(community, Build(spec)); });
    }
    static OurFeed& Get()
    {
        static OurFeed one;
        return one;
    }
};

// The SQLite side: one table, with a prepared statement for the insertion and for each kind of
// read. The statements are shared and hold their bindings between calls, so each method binds all
// its parameters anew and resets the statement when done.
class SqliteFeed
{
public:
    sqlite3* db = nullptr;
    sqlite3_stmt *insert = nullptr, *page = nullptr, *quoted = nullptr;
    testing_support::TempFolder folder;

    SqliteFeed()
    {
        sqlite3_open((folder / "feed.db").c_str(), &db);
        Exec("PRAGMA journal_mode=WAL");
        Exec("PRAGMA synchronous=NORMAL");
        Exec("CREATE TABLE feed(entity INTEGER, quote BLOB, time INTEGER, crc INTEGER, value BLOB)");
        // With entity and quote fixed by equality, this index yields the rows already ordered by
        // time, so a page is read backwards from its start without sorting.
        Exec("CREATE INDEX feed_thread ON feed(entity, quote, time)");
        Exec("CREATE INDEX feed_message ON feed(entity, time, crc)");
        Prepare("INSERT INTO feed VALUES(?1, ?2, ?3, ?4, ?5)", insert);
        Prepare("SELECT value FROM feed WHERE entity = ?1 AND quote = ?2 AND time <= ?3 ORDER BY time DESC "
                "LIMIT ?4",
                page);
        Prepare("SELECT value FROM feed WHERE entity = ?1 AND time = ?2 AND crc = ?3", quoted);
        // One transaction around the whole fill spares a commit for each of the 100 000 rows.
        Exec("BEGIN");
        FillCommunity([&](const MessageSpec& spec, const osn_media_quote* quote) { Save(spec, quote); });
        Exec("COMMIT");
    }
    ~SqliteFeed()
    {
        // Statements must be finalized first, since sqlite3_close refuses to close a connection
        // that still has some. Both happen before the folder member is destroyed.
        for(sqlite3_stmt* s : {insert, page, quoted})
            sqlite3_finalize(s);
        sqlite3_close(db);
    }
    static SqliteFeed& Get()
    {
        static SqliteFeed one;
        return one;
    }
    void Save(const MessageSpec& spec, const osn_media_quote* quote)
    {
        const chats_testing::MessageBlock block = Build(spec);
        const osn::osn_message_fb_builder value(*block);
        const osn_media_quote zero = {};
        sqlite3_bind_int64(insert, 1, 40);
        // A post is stored under an all-zero quote rather than NULL, because quote = ?2 is never
        // true for NULL and Page could not find it. SQLITE_STATIC makes SQLite keep the pointer
        // without copying, so zero, value and the caller's quote must live until the step is done.
        sqlite3_bind_blob(insert, 2, quote ? quote : &zero, sizeof(zero), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, spec.timestamp);
        sqlite3_bind_int64(insert, 4, spec.crc);
        sqlite3_bind_blob(insert, 5, value.GetBuffer(), int(value.GetSize()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    // Returns up to PAGE messages at or before from, newest first: the answers to quote, or the
    // posts when quote is null. The caller frees the result with ReleasePage.
    osn_messages* Page(int64_t from, const osn_media_quote* quote)
    {
        const osn_media_quote zero = {};
        osn::MessageListBuilder list;
        sqlite3_bind_int64(page, 1, 40);
        sqlite3_bind_blob(page, 2, quote ? quote : &zero, sizeof(zero), SQLITE_STATIC);
        sqlite3_bind_int64(page, 3, from);
        sqlite3_bind_int(page, 4, PAGE);
        // The blob of a row is valid only until the next step or reset, so Add parses it at once.
        while(sqlite3_step(page) == SQLITE_ROW)
            Add(page, list);
        sqlite3_reset(page);
        return list.Take(40);
    }
    osn_message* Quoted(const osn_media_quote& quote)
    {
        osn::MessageListBuilder list;
        sqlite3_bind_int64(quoted, 1, 40);
        sqlite3_bind_int64(quoted, 2, quote.timestamp);
        sqlite3_bind_int64(quoted, 3, quote.msg_crc);
        // Takes the first matching row only; the index on time and CRC is not unique.
        if(sqlite3_step(quoted) == SQLITE_ROW)
            Add(quoted, list);
        sqlite3_reset(quoted);
        osn_messages* one = list.Take(40);
        osn_message* message = one ? one->messages[0] : nullptr;
        // Frees only the list; the message taken out of it now belongs to the caller.
        osn_free(one);
        return message;
    }

private:
    static void Add(sqlite3_stmt* row, osn::MessageListBuilder& list)
    {
        osn::osn_message_parser parser(static_cast<const uint8_t*>(sqlite3_column_blob(row, 0)),
                                       size_t(sqlite3_column_bytes(row, 0)));
        // A row that does not parse is left out, which Pages then reports as a short page.
        if(const osn_message* m = parser.Message())
            (void)list.Add(*m);
    }
    void Exec(const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    void Prepare(const char* sql, sqlite3_stmt*& out) { sqlite3_prepare_v2(db, sql, -1, &out, nullptr); }
};

int64_t RandomPostTime(std::mt19937_64& random)
{
    // Picks posts 50 to 49 999, so at least 50 posts lie at or before the chosen time and a full
    // page always exists.
    return FIRST + int64_t(random() % (POSTS - PAGE) + PAGE) * STEP;
}
osn_media_quote RandomReplied(std::mt19937_64& random)
{
    // Only multiples of 50 have answers: a draw of 3 gives post 150, as in FillCommunity.
    return QuoteOfPost(int(random() % REPLIED) * (POSTS / REPLIED));
}

// Times page_of, which draws its own start from the generator it is given. A page that is null or
// not exactly PAGE long marks the run as failed, so a store cannot look fast by returning less.
template <typename PAGE_OF> void Pages(benchmark::State& state, PAGE_OF&& page_of)
{
    std::mt19937_64 random(5);
    for(auto _ : state)
    {
        osn_messages* list = page_of(random);
        if(!list || list->count != PAGE)
            state.SkipWithError("short page");
        ReleasePage(list);
    }
    state.SetItemsProcessed(state.iterations() * PAGE);
}

void FeedPage_Quorvel(benchmark::State& state)
{
    OurFeed& feed = OurFeed::Get();
    // The store is fetched before the loop, so filling it is not timed.
    Pages(state, [&](std::mt19937_64& r)
          { return feed.store.SearchMessage(feed.community, RandomPostTime(r), LLONG_MIN, PAGE, nullptr); });
}

void FeedPage_Sqlite(benchmark::State& state)
{
    SqliteFeed& feed = SqliteFeed::Get();
    Pages(state, [&](std::mt19937_64& r) { return feed.Page(RandomPostTime(r), nullptr); });
}

void PostAnswers_Quorvel(benchmark::State& state)
{
    OurFeed& feed = OurFeed::Get();
    Pages(state,
          [&](std::mt19937_64& r)
          {
              const osn_media_quote quote = RandomReplied(r);
              return feed.store.SearchMessage(feed.community, LLONG_MAX, LLONG_MIN, PAGE, &quote);
          });
}

void PostAnswers_Sqlite(benchmark::State& state)
{
    SqliteFeed& feed = SqliteFeed::Get();
    Pages(state,
          [&](std::mt19937_64& r)
          {
              const osn_media_quote quote = RandomReplied(r);
              // The latest possible time sets no upper bound, so the page holds all 50 answers.
              return feed.Page(LLONG_MAX, &quote);
          });
}

template <typename FIND> void Quoted(benchmark::State& state, FIND&& find)
{
    std::mt19937_64 random(7);
    for(auto _ : state)
    {
        // Any post may be drawn, with or without answers, since each one can be found by its own
        // time and CRC.
        osn_message* message = find(QuoteOfPost(int(random() % POSTS)));
        if(!message)
            state.SkipWithError("not found");
        osn_free(message);
    }
    state.SetItemsProcessed(state.iterations());
}

void SearchQuotedMessage_Quorvel(benchmark::State& state)
{
    OurFeed& feed = OurFeed::Get();
    Quoted(state,
           [&](const osn_media_quote& q) { return feed.store.SearchQuotedMessage(feed.community, q); });
}

void SearchQuotedMessage_Sqlite(benchmark::State& state)
{
    SqliteFeed& feed = SqliteFeed::Get();
    Quoted(state, [&](const osn_media_quote& q) { return feed.Quoted(q); });
}
} // namespace

BENCHMARK(FeedPage_Quorvel);
BENCHMARK(FeedPage_Sqlite);
BENCHMARK(PostAnswers_Quorvel);
BENCHMARK(PostAnswers_Sqlite);
BENCHMARK(SearchQuotedMessage_Quorvel);
BENCHMARK(SearchQuotedMessage_Sqlite);
