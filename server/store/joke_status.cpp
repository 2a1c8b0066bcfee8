#include "server/store/joke_status.h"

namespace jokeserver {

std::string_view StatusName(JokeStatus status) {
    switch (status) {
        case JokeStatus::Approved:
            return "approved";
        case JokeStatus::Rejected:
            return "rejected";
        case JokeStatus::Pending:
            break;
    }
    return "pending";
}

JokeStatus StatusFromName(std::string_view name) {
    if (name == "approved") return JokeStatus::Approved;
    if (name == "rejected") return JokeStatus::Rejected;
    return JokeStatus::Pending;
}

}  // namespace jokeserver
