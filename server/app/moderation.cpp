/*
 * Carries out the moderation and category commands on a store the caller has opened, and returns 0
 * when done and 1 when refused. Results go to `out` and refusals to `err`. A decision on a joke is
 * turned into a moderation request and applied by ApplyDecision, while category commands check
 * their input and then write to the store directly. Store errors that a user can act on, a
 * duplicate or a missing joke, become messages; other kinds are thrown on to the caller.
 */
#include "server/app/moderation.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "server/admin/moderation_service.h"
#include "server/publish/joke_qr_code.h"
#include "server/text/joke_text.h"

namespace jokeserver {
namespace {

// Uses the time zone of the machine, for the person reading the list; the API's times are in UTC
// instead. The result looks like "2024-03-10 04:00".
std::string LocalTimeText(int64_t unixSeconds) {
    auto seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

}  // namespace

int ListPending(JokeStore& store, std::ostream& out) {
    std::vector<StoredJoke> pending = store.PendingJokes();
    if (pending.empty()) {
        out << "no pending jokes\n";
        return 0;
    }
    for (const StoredJoke& joke : pending) {
        out << "#" << joke.id << "  " << LocalTimeText(joke.submittedAt);
        if (!joke.author.empty()) out << "  " << joke.author;
        out << "\n";
        // Indented so that a joke's own lines can't pass for a header line.
        size_t start = 0;
        // The <= lets the last line through even when it is empty. For "a\nb" (size 3), start 0
        // prints "a", start 2 finds no newline and prints "b", and start 4 ends the loop. An empty
        // text still prints one indented blank line.
        while (start <= joke.text.size()) {
            size_t end = joke.text.find('\n', start);
            if (end == std::string::npos) end = joke.text.size();
            out << "    " << std::string_view(joke.text).substr(start, end - start) << "\n";
            start = end + 1;
        }
        out << "\n";
    }
    out << pending.size() << " pending\n";
    return 0;
}

int Decide(JokeStore& store, int64_t id, JokeStatus status, TimePoint now, std::ostream& out,
           std::ostream& err) {
    // The console's own way, so the decision is recorded as the console's
    // are. Rejecting a published joke retracts it, approving a retracted one
    // restores it, as `reject` and `approve` always could.
    ModerationRequest request;
    request.jokeId = id;
    request.moderator = CommandLineModerator();
    request.at = UnixSeconds(now);
    // Looked up first because the action depends on the joke's present status, not just on the
    // command given.
    std::optional<StoredJoke> joke = store.FindJoke(id);
    if (!joke) {
        err << "jokeserver: no joke with ID " << id << "\n";
        return 1;
    }
    const bool approve = status == JokeStatus::Approved;
    // Only two pairs need translating: rejecting an approved joke is a retraction, and approving a
    // retracted one is a restoration. Any other pair, such as approving a rejected joke, is passed
    // on as asked, and ApplyDecision settles whether it may happen.
    if (joke->status == JokeStatus::Approved && !approve) {
        request.action = ModerationAction::Retract;
    } else if (joke->status == JokeStatus::Retracted && approve) {
        request.action = ModerationAction::Restore;
    } else {
        request.action = approve ? ModerationAction::Approve : ModerationAction::Reject;
    }
    DecisionResult result = ApplyDecision(store, request, BuiltProgramWebHost());
    // Checked again although the joke was found above, because another process may change the
    // store between the lookup and the decision.
    if (result.outcome == DecisionOutcome::NotFound) {
        err << "jokeserver: no joke with ID " << id << "\n";
        return 1;
    }
    if (result.outcome != DecisionOutcome::Done) {
        err << "jokeserver: joke " << id << " is " << result.currentStatus << "; nothing changed\n";
        return 1;
    }
    // Worded apart from a plain rejection, so that someone who typed `reject` learns that the joke
    // had been public.
    if (request.action == ModerationAction::Retract) {
        out << "retracted joke " << id << " (it was published)\n";
        return 0;
    }
    if (request.action == ModerationAction::Restore) {
        out << "restored joke " << id << "\n";
        return 0;
    }
    out << (status == JokeStatus::Approved ? "approved" : "rejected") << " joke " << id << "\n";
    return 0;
}

// Returns the reason the slug or name is refused, or an empty string when both fit. The slug is
// checked first, so only its problem is reported when both are wrong.
std::string CategoryProblem(const std::string& slug, const std::string& name) {
    constexpr size_t kMaxSlug = 32;
    constexpr size_t kMaxName = 8;
    // The emptiness test must stay first, since front() and back() are undefined on an empty
    // string. "dad-jokes" passes; "-dad", "dad-" and "Dad" don't.
    bool slugFits = !slug.empty() && slug.size() <= kMaxSlug && slug.front() != '-' &&
                    slug.back() != '-' && std::all_of(slug.begin(), slug.end(), [](char c) {
                        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                    });
    if (!slugFits) {
        return "a category slug is 1 to 32 lower-case ASCII letters, digits and inner hyphens, "
               "not \"" +
               slug + "\"";
    }
    // A name that normalising would change is refused, not silently altered, so what is stored is
    // exactly what was typed. The limit counts characters and not bytes, as a Chinese character
    // takes several bytes in UTF-8.
    if (name.empty() || NormalizeJokeText(name) != name || name.find('\n') != std::string::npos ||
        HasControlCharacter(name) || CountCharacters(name) > kMaxName) {
        return "a category name is 1 to 8 characters on one line, not \"" + name + "\"";
    }
    return "";
}

int ListCategories(JokeStore& store, std::ostream& out) {
    std::vector<Category> categories = store.Categories();
    for (const Category& category : categories) {
        out << category.id << "  " << category.slug << "  " << category.name << "\n";
    }
    out << categories.size() << (categories.size() == 1 ? " category\n" : " categories\n");
    return 0;
}

int AddCategory(JokeStore& store, const std::string& slug, const std::string& name,
                std::ostream& out, std::ostream& err) {
    if (std::string problem = CategoryProblem(slug, name); !problem.empty()) {
        err << "jokeserver: " << problem << "\n";
        return 1;
    }
    Category added;
    try {
        added = store.AddCategory(slug, name);
    } catch (const StoreError& error) {
        // The store finds duplicates while adding, so no lookup beforehand can go stale. The error
        // doesn't say which of the two clashed, so the message names both.
        if (error.Kind() != StoreErrorKind::Duplicate) throw;
        err << "jokeserver: a category with the slug \"" << slug << "\" or the name \"" << name
            << "\" exists already\n";
        return 1;
    }
    out << "added category " << added.id << "  " << added.slug << "  " << added.name << "\n";
    return 0;
}

// Sets the joke's categories to exactly the given list, so an empty list takes it out of all of
// them. Each slug is resolved before the write, and one unknown slug leaves the joke as it was.
int Categorize(JokeStore& store, int64_t id, const std::vector<std::string>& slugs,
               std::ostream& out, std::ostream& err) {
    std::vector<Category> categories = store.Categories();
    std::vector<int64_t> ids;
    std::string names;
    for (const std::string& slug : slugs) {
        auto found = std::find_if(categories.begin(), categories.end(),
                                  [&](const Category& category) { return category.slug == slug; });
        if (found == categories.end()) {
            err << "jokeserver: no category \"" << slug
                << "\" (jokeserver categories lists them)\n";
            return 1;
        }
        ids.push_back(found->id);
        names += (names.empty() ? "" : ", ") + found->name;
    }
    // Sorting comes first because std::unique drops only neighbouring repeats: 5, 2, 5 becomes 2,
    // 5, 5 and then 2, 5. A slug given twice thus reaches the store once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    try {
        store.SetJokeCategories(id, ids);
    } catch (const StoreError& error) {
        // A missing joke shows up only here, when the store refuses the write.
        if (error.Kind() != StoreErrorKind::NotFound) throw;
        err << "jokeserver: no joke with ID " << id << "\n";
        return 1;
    }
    if (names.empty()) {
        out << "joke " << id << " is in no category\n";
    } else {
        out << "joke " << id << " is in " << names << "\n";
    }
    return 0;
}

}  // namespace jokeserver
