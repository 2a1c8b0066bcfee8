/*
 * Carries a moderator's decision to the store and turns what comes back into a DecisionResult.
 * Only EditApprove needs work beforehand: its text is normalised, checked and given a duplicate
 * key, and a failure at any of these steps returns before Moderate is called. Other actions go to
 * the store as they came.
 */
#include "server/admin/moderation_service.h"

#include <pwd.h>
#include <unistd.h>

#include "server/store/duplicate_keys.h"
#include "server/text/joke_text.h"

namespace jokeserver {

DecisionResult ApplyDecision(JokeStore& store, ModerationRequest request,
                             std::string_view programWebHost) {
    if (request.action == ModerationAction::EditApprove) {
        // Looked up for its author, which CheckJoke judges together with the new text.
        std::optional<StoredJoke> joke = store.FindJoke(request.jokeId);
        if (!joke) return {DecisionOutcome::NotFound};
        std::optional<std::string> text = NormalizePostedText(request.newText);
        if (!text) return {DecisionOutcome::BadText, "", SubmitOutcome::TooLong};
        SubmitOutcome checked = CheckJoke(*text, joke->author, programWebHost);
        if (checked != SubmitOutcome::Accepted) return {DecisionOutcome::BadText, "", checked};
        request.newText = std::move(*text);
        // Made from the normalised text, since text itself has been moved from by now.
        request.newDedupKey = DuplicateKey(request.newText);
    }
    ModerationResult result;
    try {
        result = store.Moderate(request);
    } catch (const StoreError& error) {
        // A duplicate is an answer for the moderator; every other store error goes on to the
        // caller.
        if (error.Kind() != StoreErrorKind::Duplicate) throw;
        return {DecisionOutcome::Duplicate};
    }
    switch (result.outcome) {
        case ModerationOutcome::NotFound:
            return {DecisionOutcome::NotFound};
        case ModerationOutcome::AlreadyDecided:
            return {DecisionOutcome::AlreadyDecided, result.currentStatus};
        case ModerationOutcome::Done:
            break;
    }
    return {DecisionOutcome::Done, result.currentStatus};
}

std::string CommandLineModerator() {
    std::string user;
    // getpwuid gives null for a user id without a passwd entry; the name then becomes, say, "uid
    // 1000".
    if (const passwd* entry = getpwuid(geteuid())) user = entry->pw_name;
    if (user.empty()) user = "uid " + std::to_string(geteuid());
    return "command line (" + user + ")";
}

}  // namespace jokeserver
