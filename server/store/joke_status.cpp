/*
 * Maps moderation states and actions to their stored names, and each action to the one state it
 * starts from and the one it ends in. StatusName and StatusFromName must stay inverses, or a
 * stored state would read back as another.
 */
#include "server/store/joke_status.h"

namespace jokeserver {

std::string_view StatusName(JokeStatus status) {
    switch (status) {
        case JokeStatus::Approved:
            return "approved";
        case JokeStatus::Rejected:
            return "rejected";
        case JokeStatus::Retracted:
            return "retracted";
        case JokeStatus::Pending:
            break;
    }
    // Outside the switch, so a value that is no enumerator also gets a name; the switch has no
    // default, which lets compilers warn of an enumerator left out.
    return "pending";
}

JokeStatus StatusFromName(std::string_view name) {
    if (name == "approved") return JokeStatus::Approved;
    if (name == "rejected") return JokeStatus::Rejected;
    if (name == "retracted") return JokeStatus::Retracted;
    return JokeStatus::Pending;
}

StatusMove MoveOf(ModerationAction action) {
    switch (action) {
        case ModerationAction::Approve:
        // Editing changes the text, not the move: both actions take a pending joke to approved.
        case ModerationAction::EditApprove:
            return {JokeStatus::Pending, JokeStatus::Approved};
        case ModerationAction::Reject:
            return {JokeStatus::Pending, JokeStatus::Rejected};
        case ModerationAction::Retract:
            return {JokeStatus::Approved, JokeStatus::Retracted};
        case ModerationAction::Restore:
            break;
    }
    return {JokeStatus::Retracted, JokeStatus::Approved};
}

std::string_view ActionName(ModerationAction action) {
    switch (action) {
        case ModerationAction::Approve:
            return "approve";
        case ModerationAction::Reject:
            return "reject";
        case ModerationAction::EditApprove:
            return "edit-approve";
        case ModerationAction::Retract:
            return "retract";
        case ModerationAction::Restore:
            break;
    }
    return "restore";
}

}  // namespace jokeserver
