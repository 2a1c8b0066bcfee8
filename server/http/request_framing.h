// Where a request's body ends, decided once, from the header fields as parsed
// once; the session reads the body with the decoder this picks and with
// nothing else. A front proxy and this server must never split the same bytes
// differently, so every form two parsers could read two ways is refused rather
// than read generously: a coding list, a folded field line, a list of lengths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

struct FramingFields {
    std::vector<std::string_view> transferEncodings;  // each Transfer-Encoding value, in order
    std::vector<std::string_view> contentLengths;     // each Content-Length value, in order
    size_t hostFields = 0;
    unsigned version = 11;    // 10 or 11
    bool foldedLine = false;  // a field line went on in the next line (obs-fold)
};

enum class BodyFraming { None, ContentLength, Chunked };

struct FramingDecision {
    // 0, or the status the request is refused with before its connection closes:
    // 501 for a well-formed transfer coding other than a lone `chunked`, 400 for
    // anything malformed, folded or contradictory.
    unsigned refusal = 0;
    std::string problem;  // why, when refused
    BodyFraming body = BodyFraming::None;
    uint64_t contentLength = 0;  // with BodyFraming::ContentLength
};

FramingDecision DecideFraming(const FramingFields& fields);

}  // namespace jokeserver
