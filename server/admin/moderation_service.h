// The one way a decision is made, from the console and the command line
// alike: an edit goes through the text rules of a post, the store makes the
// decision and records it.
#pragma once

#include <string>
#include <string_view>

#include "server/publish/submission_service.h"
#include "server/store/joke_store.h"

namespace jokeserver {

enum class DecisionOutcome {
    Done,
    NotFound,
    AlreadyDecided,  // someone else decided first; nothing changed
    Duplicate,       // the edited text is a copy of another joke
    BadText,         // the edited text breaks a rule of posts (textProblem says which)
};

struct DecisionResult {
    DecisionOutcome outcome = DecisionOutcome::Done;
    std::string currentStatus{};  // AlreadyDecided: the joke's state now
    SubmitOutcome textProblem = SubmitOutcome::Accepted;
};

// Carries the decision out. EditApprove's newText is taken as typed and
// normalised here as a post is; newDedupKey is made here. Throws StoreError
// for a database failure.
DecisionResult ApplyDecision(JokeStore& store, ModerationRequest request,
                             std::string_view programWebHost);

// Who the command line decides as: "command line (USER)".
std::string CommandLineModerator();

}  // namespace jokeserver
