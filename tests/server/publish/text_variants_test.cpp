// Jokes that look the same to a reader, posted through the submission service
// into a real database: what is stored, which earlier joke a copy is refused
// as, and which character a refusal names.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>
#include <string>

#include "ManualClock.h"
#include "TempDatabase.h"
#include "server/publish/form_tokens.h"
#include "server/publish/memory_post_limit.h"
#include "server/publish/submission_service.h"
#include "server/store/sqlite_store.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Each row is posted in turn through one SubmissionService into one database, so later rows meet
// what earlier ones stored. A post ends in one of three ways: accepted with a joke id, refused
// with an outcome and perhaps a character, or thrown out by the store as a duplicate. For accepted
// rows the test remembers the id under the row's name and reads the stored text back. For
// duplicates it looks up the key in the database and compares the id with that of the row it
// should copy.
struct VariantCase {
    const char* name;
    std::string typed;
    // One of: the text stored, the earlier row this is a copy of, or the
    // refusal and the character it names (0 when none).
    std::string stored;
    const char* duplicateOf = nullptr;
    SubmitOutcome refused = SubmitOutcome::Accepted;
    char32_t named = 0;
};

// The id of the stored joke whose duplicate key the text has, or 0.
int64_t IdWithKeyOf(const std::filesystem::path& db, const std::string& typed) {
    // The lookup uses a connection of its own, beside the one the store holds, and reads the table
    // directly.
    sqlite3* connection = nullptr;
    sqlite3_open(db.c_str(), &connection);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(connection, "SELECT id FROM jokes WHERE dedup_key = ?1", -1, &statement,
                       nullptr);
    // The text is normalised before the key is made, since the key of the raw text could differ
    // from the stored one.
    std::string key = DuplicateKey(NormalizeJokeText(typed));
    sqlite3_bind_text(statement, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    int64_t id = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : 0;
    sqlite3_finalize(statement);
    sqlite3_close(connection);
    return id;
}

TEST(TextVariants, PostedThroughTheSubmissionService) {
    // Order matters: a row named in duplicateOf has to come before its copies. Letter case and
    // width count only for the key, so "abc 123" copies "ABC 123", which is stored as typed.
    // Ideographic spaces are dropped at the start of the joke but kept as the indent of a later
    // line.
    const VariantCase cases[] = {
        {"ascii", "ABC 123 笑话", "ABC 123 笑话"},
        {"fullwidth letters and digits", "ＡＢＣ １２３ 笑话", "", "ascii"},
        {"other letter case", "abc 123 笑话", "", "ascii"},
        {"composed accent", "Café 笑话", "Café 笑话"},
        {"decomposed accent", "Cafe\u0301 笑话", "", "composed accent"},
        {"no-break space", "一个\u00A0笑话", "一个 笑话"},
        {"copy with a plain space", "一个 笑话", "", "no-break space"},
        {"en space", "两个\u2002笑话", "两个 笑话"},
        {"no-break spaces at the ends", "\u00A0三个笑话\u00A0\u202F", "三个笑话"},
        {"ideographic space indents", "\u3000\u3000四个笑话\n\u3000\u3000第二段",
         "四个笑话\n\u3000\u3000第二段"},
        {"compatibility ideograph", "新\uF92C的笑话", "新\u90CE的笑话"},
        {"copy with the unified ideograph", "新郎的笑话", "", "compatibility ideograph"},
        {"emoji", "笑\U0001F600", "", nullptr, SubmitOutcome::NotGbk, U'\U0001F600'},
        {"hangul", "한 笑话", "", nullptr, SubmitOutcome::NotGbk, U'한'},
        {"accent without a composed form", "x\u0301 笑话", "", nullptr, SubmitOutcome::NotGbk,
         U'\u0301'},
    };

    testsupport::TempDatabase database;
    SqliteStore store(database.Path().string());
    testsupport::ManualClock clock(testsupport::LocalTime(2024, 3, 10, 12, 0, 0));
    FormTokens tokens(clock, std::string(32, 'k'));
    // All rows post from one address while the clock stands still, so the limit is set far above
    // their number.
    MemoryPostLimit postLimit(PostLimitSettings{1000, std::chrono::seconds(60)});
    SubmissionService service(store, clock, tokens, postLimit);
    std::map<std::string, int64_t> ids;

    for (const VariantCase& c : cases) {
        std::string token = tokens.Issue();
        Submission submission{c.typed, "", token, token, "192.0.2.1"};
        SubmitResult result;
        try {
            result = service.Submit(submission);
        } catch (const StoreError& error) {
            // A copy surfaces as an exception from the store, not as an outcome. Any other store
            // error ends the test here, as the later rows build on the earlier ones.
            ASSERT_EQ(error.Kind(), StoreErrorKind::Duplicate) << c.name << ": " << error.what();
            EXPECT_NE(c.duplicateOf, nullptr) << c.name << ": refused as a copy";
            if (c.duplicateOf) {
                EXPECT_EQ(IdWithKeyOf(database.Path(), c.typed), ids[c.duplicateOf])
                    << c.name << ": a copy of another joke than " << c.duplicateOf;
            }
            continue;
        }
        EXPECT_EQ(result.outcome, c.refused) << c.name;
        // Compared as numbers, so that a failure prints the code points.
        EXPECT_EQ(static_cast<uint32_t>(result.withoutGbk), static_cast<uint32_t>(c.named))
            << c.name << ": the character named";
        EXPECT_EQ(c.duplicateOf, nullptr)
            << c.name << ": not recognised as a copy of " << c.duplicateOf;
        if (result.outcome == SubmitOutcome::Accepted) {
            ids[c.name] = result.jokeId;
            std::string stored;
            // An accepted joke is looked for among the pending ones. If its id is not there,
            // stored stays empty and the comparison below fails.
            for (const StoredJoke& joke : store.PendingJokes()) {
                if (joke.id == result.jokeId) stored = joke.text;
            }
            EXPECT_EQ(stored, c.stored) << c.name;
        }
    }
}

}  // namespace
}  // namespace jokeserver
