// Whether a request's header says unambiguously where its body ends; when it
// doesn't, a front proxy and this server could split the bytes differently.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

struct FramingFields {
    std::vector<std::string_view> transferEncodings;  // each Transfer-Encoding field, in order
    size_t contentLengthFields = 0;
    size_t hostFields = 0;
    unsigned version = 11;  // 10 or 11
};

// Returns why the request must be refused with 400 and the connection closed,
// or nullopt when its framing is sound.
std::optional<std::string> FramingProblem(const FramingFields& fields);

}  // namespace jokeserver
