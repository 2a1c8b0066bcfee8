// The web pages of the jokes (/j/{id}, /j/today) and their QR code pictures
// (/j/{id}/qr.svg, /j/{id}/qr.png): each made once per joke and kept, so a
// request only looks the joke up and checks its ETag.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/clock/clock.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/jokes/joke_service.h"

namespace jokeserver {

// How long a cache may keep the page of the joke of the day: five minutes, so
// that moderation shows soon, and never past the local midnight that changes
// the joke.
std::chrono::seconds TodayPageMaxAge(TimePoint now);

class JokePages {
public:
    // The QR codes are those the program built for `programWebHost` draws.
    JokePages(JokeService& jokes, const Clock& clock, std::string programWebHost);

    // `idSegment` is the path's {id} as sent: 400 when it is not an id's one
    // spelling, 404 when no approved joke has it.
    std::shared_ptr<const Response> Page(const Request& request, std::string_view idSegment);
    std::shared_ptr<const Response> Today(const Request& request);
    std::shared_ptr<const Response> QrSvgPicture(const Request& request,
                                                 std::string_view idSegment);
    std::shared_ptr<const Response> QrPngPicture(const Request& request,
                                                 std::string_view idSegment);

    // The answers made of one joke.
    struct Made;

private:
    // What was made of this joke, made now if it is new or changed since.
    std::shared_ptr<const Made> MadeFor(const std::shared_ptr<const ServedJoke>& joke);
    std::shared_ptr<const Response> PictureOf(const Request& request, std::string_view idSegment,
                                              std::shared_ptr<const Response> Made::*picture,
                                              std::string Made::*tag);

    JokeService& jokes_;
    const Clock& clock_;
    std::string programWebHost_;
    std::mutex mutex_;
    std::unordered_map<int64_t, std::shared_ptr<const Made>> made_;
};

}  // namespace jokeserver
