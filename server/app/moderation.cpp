#include "server/app/moderation.h"

#include <ctime>
#include <string>

namespace jokeserver {
namespace {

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
    try {
        store.SetStatus(id, status, UnixSeconds(now));
    } catch (const StoreError& error) {
        if (error.kind() != StoreErrorKind::NotFound) throw;
        err << "jokeserver: no joke with ID " << id << "\n";
        return 1;
    }
    out << (status == JokeStatus::Approved ? "approved" : "rejected") << " joke " << id << "\n";
    return 0;
}

}  // namespace jokeserver
