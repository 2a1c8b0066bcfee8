// The Date header value (IMF-fixdate).
#pragma once

#include <ctime>
#include <string>

namespace jokeserver {

// Returns the time as e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t time);

}  // namespace jokeserver
