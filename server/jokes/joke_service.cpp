#include "server/jokes/joke_service.h"

#include <algorithm>
#include <iostream>

#include "server/jokes/daily_joke.h"
#include "server/jokes/local_day.h"
#include "server/text/gbk.h"
#include "server/text/joke_text.h"

namespace jokeserver {

JokeService::JokeService(JokeStore& store, const Clock& clock, uint64_t shuffleSeed)
    : store_(store), clock_(clock), round_(shuffleSeed), shuffleSeed_(shuffleSeed) {}

void JokeService::Reload() {
    std::lock_guard reloading(reloadMutex_);
    // Read the mark first: a change that lands while we read is seen next time.
    uint64_t mark = store_.ExternalChangeMark();
    std::vector<StoredJoke> approved = store_.ApprovedJokes();
    std::vector<Category> categories = store_.Categories();
    std::vector<Retracted> retracted;
    for (const StoredJoke& joke : store_.RetractedJokes()) {
        retracted.push_back({joke.id, joke.decidedAt, joke.retractedAt});
    }

    std::unordered_map<int64_t, std::shared_ptr<const ServedJoke>> jokes;
    std::vector<int64_t> ids;
    std::unordered_map<int64_t, std::vector<int64_t>> categoryIds;
    for (const StoredJoke& joke : approved) {
        std::optional<std::string> gbk = EncodeGbk(WithCrLf(joke.text));
        if (!gbk) {
            // Submissions are checked for GBK; only a hand-edited database gets here.
            std::cerr << "jokeserver: joke " << joke.id << " has no GBK form; not served\n";
            continue;
        }
        jokes.emplace(joke.id, std::make_shared<const ServedJoke>(
                                   ServedJoke{joke.id, joke.decidedAt, std::move(*gbk), joke.text,
                                              joke.author, joke.categories}));
        ids.push_back(joke.id);
        for (int64_t category : joke.categories) categoryIds[category].push_back(joke.id);
    }

    std::lock_guard lock(mutex_);
    jokes_ = std::move(jokes);
    round_.SetIds(ids);
    categories_ = std::move(categories);
    categoryIds_ = std::move(categoryIds);
    retracted_ = std::move(retracted);
    for (auto& [category, round] : categoryRounds_) {
        auto found = categoryIds_.find(category);
        round.SetIds(found == categoryIds_.end() ? std::vector<int64_t>() : found->second);
    }
    changeMark_ = mark;
    dailyDay_.reset();
    dailyJoke_.reset();
}

bool JokeService::ReloadIfChangedElsewhere() {
    uint64_t mark = store_.ExternalChangeMark();
    {
        std::lock_guard lock(mutex_);
        if (mark == changeMark_) return false;
    }
    Reload();
    return true;
}

std::shared_ptr<const ServedJoke> JokeService::NextRandom(std::optional<int64_t> category) {
    std::lock_guard lock(mutex_);
    ShuffleRound* round = &round_;
    if (category) {
        auto found = categoryRounds_.find(*category);
        if (found == categoryRounds_.end()) {
            auto ids = categoryIds_.find(*category);
            if (ids == categoryIds_.end()) return nullptr;
            // Each category's round shuffles apart from the others, yet as
            // reproducibly from the seed.
            ShuffleRound made(shuffleSeed_ ^
                              (0x9E3779B97F4A7C15ULL * static_cast<uint64_t>(*category)));
            made.SetIds(ids->second);
            found = categoryRounds_.emplace(*category, std::move(made)).first;
        }
        round = &found->second;
    }
    std::optional<int64_t> id = round->Next();
    if (!id) return nullptr;
    return jokes_.at(*id);
}

std::shared_ptr<const ServedJoke> JokeService::Find(int64_t id) const {
    std::lock_guard lock(mutex_);
    auto found = jokes_.find(id);
    return found == jokes_.end() ? nullptr : found->second;
}

std::vector<Category> JokeService::Categories() const {
    std::lock_guard lock(mutex_);
    return categories_;
}

std::shared_ptr<const ServedJoke> JokeService::Daily() {
    std::chrono::sys_days today = LocalDayOf(clock_.Now());
    std::lock_guard lock(mutex_);
    if (dailyDay_ == today) return dailyJoke_;

    // Only jokes approved before today's midnight take part, so an approval
    // during the day does not change the joke everyone already saw.
    int64_t midnight = UnixSeconds(StartOfLocalDay(today));
    std::vector<int64_t> candidates;
    for (const auto& [id, joke] : jokes_) {
        if (joke->decidedAt < midnight) candidates.push_back(id);
    }
    // A joke retracted today keeps its place in today's order, so that taking
    // back another joke does not move today's choice under its readers.
    for (const Retracted& joke : retracted_) {
        if (joke.decidedAt < midnight && joke.retractedAt >= midnight) {
            candidates.push_back(joke.id);
        }
    }
    if (jokes_.empty()) {
        candidates.clear();
    } else if (std::none_of(candidates.begin(), candidates.end(),
                            [this](int64_t id) { return jokes_.contains(id); })) {
        candidates.clear();
        for (const auto& entry : jokes_) candidates.push_back(entry.first);
    }
    // When today's joke itself was retracted, the next one in the day's
    // order (tomorrow's place of the same set) stands in.
    std::shared_ptr<const ServedJoke> chosen;
    for (int64_t step = 0; !chosen && step < static_cast<int64_t>(candidates.size()); ++step) {
        std::optional<int64_t> id = ChooseDailyJoke(today + std::chrono::days(step), candidates);
        auto found = id ? jokes_.find(*id) : jokes_.end();
        if (found != jokes_.end()) chosen = found->second;
    }
    dailyDay_ = today;
    dailyJoke_ = chosen;
    return dailyJoke_;
}

size_t JokeService::ApprovedCount() const {
    std::lock_guard lock(mutex_);
    return jokes_.size();
}

}  // namespace jokeserver
