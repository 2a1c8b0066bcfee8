/*
 * Decodes an HTTP chunked body piece by piece, so the input may be split at any byte. Feed is the
 * driver: it copies chunk data in bulk and passes every other byte to Step, a state machine for
 * size lines, the line ends after data, and trailers. State, counters and status_ persist between
 * calls, and once status_ leaves NeedMore, through success or failure, Feed takes nothing more.
 * Separate limits bound the body, each size line, the total framing and the trailers. The last two
 * functions turn a failure into an HTTP status and a message.
 */
#include "server/http/chunked_body.h"

#include <algorithm>

#include "server/http/http_token.h"
#include "server/http/url_encoding.h"

namespace jokeserver {
namespace {

// Control characters other than TAB end nothing legitimately inside a line.
bool IsControl(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test for being
    // below 0x20; the cast keeps them allowed.
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

}  // namespace

// Returns false so that callers can record the failure and leave Step in one statement.
bool ChunkedBodyDecoder::Fail(ChunkedStatus status) {
    status_ = status;
    return false;
}

// Totals the framing over the whole body, which bounds a flood of tiny chunks: "1\r\nx\r\n"
// carries one data byte but costs five here. Exactly the limit is still accepted.
bool ChunkedBodyDecoder::CountFraming() {
    if (++framingBytes_ > limits_.maxFramingBytes) return Fail(ChunkedStatus::FramingTooLarge);
    return true;
}

bool ChunkedBodyDecoder::CountTrailer() {
    if (++trailerBytes_ > limits_.maxTrailerBytes) return Fail(ChunkedStatus::TrailersTooLarge);
    return true;
}

bool ChunkedBodyDecoder::Step(char c) {
    // Bytes are charged to their limits before they are interpreted, so an overlong line fails
    // even if its content is valid.
    switch (state_) {
        case State::Size:
        case State::AfterSize:
        case State::Extension:
        case State::LineLf:
            // Starts again with each size line, while the framing total does not.
            if (++lineBytes_ > limits_.maxLineBytes) return Fail(ChunkedStatus::LineTooLong);
            if (!CountFraming()) return false;
            break;
        case State::DataCr:
        case State::DataLf:
            if (!CountFraming()) return false;
            break;
        case State::Data:
            break;
        // The trailer states, including the CR and LF that end the body.
        default:
            if (!CountTrailer()) return false;
            break;
    }

    switch (state_) {
        case State::Size:
            if (int digit = HexValue(c); digit >= 0) {
                ++sizeDigits_;
                // For "1A" the value goes from 1 to 1 * 16 + 10 = 26. The subtraction below cannot
                // wrap, because a chunk is added to bodyBytes_ only after it was found to fit.
                chunkSize_ = chunkSize_ * 16 + static_cast<uint64_t>(digit);
                // Checked at every digit, so the value never gets near overflowing.
                if (chunkSize_ > limits_.maxBodyBytes - bodyBytes_) {
                    return Fail(ChunkedStatus::BodyTooLarge);
                }
                return true;
            }
            // An empty size line also leaves chunkSize_ at 0; the digit count keeps it from
            // passing for the final chunk "0".
            if (sizeDigits_ == 0) return Fail(ChunkedStatus::Malformed);
            if (c == ';') {
                state_ = State::Extension;
            } else if (c == ' ' || c == '\t') {
                state_ = State::AfterSize;
            } else if (c == '\r') {
                state_ = State::LineLf;
            } else {
                return Fail(ChunkedStatus::Malformed);
            }
            return true;
        // Only more blanks, an extension or the line end may follow, so "5 5" is malformed.
        case State::AfterSize:
            if (c == ';') {
                state_ = State::Extension;
            } else if (c == '\r') {
                state_ = State::LineLf;
            } else if (c != ' ' && c != '\t') {
                return Fail(ChunkedStatus::Malformed);
            }
            return true;
        // Extension text is skipped unread. A bare LF is a control character and is refused; the
        // line must end in CRLF.
        case State::Extension:
            if (c == '\r') {
                state_ = State::LineLf;
            } else if (IsControl(c)) {
                return Fail(ChunkedStatus::Malformed);
            }
            return true;
        case State::LineLf:
            if (c != '\n') return Fail(ChunkedStatus::Malformed);
            state_ = chunkSize_ == 0 ? State::TrailerStart : State::Data;
            // The whole chunk is counted as soon as it is announced, before its data arrives, so
            // the next size is checked against what is really left.
            remaining_ = chunkSize_;
            bodyBytes_ += chunkSize_;
            chunkSize_ = 0;
            sizeDigits_ = 0;
            lineBytes_ = 0;
            return true;
        case State::Data:
            return true;  // data is taken in bulk by Feed
        case State::DataCr:
            if (c != '\r') return Fail(ChunkedStatus::Malformed);
            state_ = State::DataLf;
            return true;
        case State::DataLf:
            if (c != '\n') return Fail(ChunkedStatus::Malformed);
            state_ = State::Size;
            return true;
        case State::TrailerStart:
            // A CR where a field would start is the empty line that ends the trailers.
            if (c == '\r') {
                state_ = State::EndLf;
                return true;
            }
            // A leading space would continue the line before (obs-fold): refused,
            // as the header scan refuses it in the header section.
            if (!IsTokenChar(c)) return Fail(ChunkedStatus::Malformed);
            if (++trailerFields_ > limits_.maxTrailerFields) {
                return Fail(ChunkedStatus::TrailersTooLarge);
            }
            state_ = State::TrailerName;
            return true;
        // The first character was checked in TrailerStart, so a name is never empty. A blank
        // before the colon is not a token character and fails.
        case State::TrailerName:
            if (c == ':') {
                state_ = State::TrailerValue;
            } else if (!IsTokenChar(c)) {
                return Fail(ChunkedStatus::Malformed);
            }
            return true;
        // Trailer values are checked and dropped; nothing is stored.
        case State::TrailerValue:
            if (c == '\r') {
                state_ = State::TrailerLf;
            } else if (IsControl(c)) {
                return Fail(ChunkedStatus::Malformed);
            }
            return true;
        case State::TrailerLf:
            if (c != '\n') return Fail(ChunkedStatus::Malformed);
            state_ = State::TrailerStart;
            return true;
        case State::EndLf:
            if (c != '\n') return Fail(ChunkedStatus::Malformed);
            status_ = ChunkedStatus::Done;
            return true;
    }
    return Fail(ChunkedStatus::Malformed);
}

// Returns how many bytes were consumed. On failure the offending byte is not counted, and after
// the final LF the rest of the input is left to the caller, since it may belong to the next
// request.
size_t ChunkedBodyDecoder::Feed(std::string_view input, std::string& body) {
    size_t used = 0;
    while (used < input.size() && status_ == ChunkedStatus::NeedMore) {
        if (state_ == State::Data) {
            // The minimum is taken in 64 bits; it cannot exceed the input's length, so the cast
            // back loses nothing. remaining_ is above zero in this state, so the loop always
            // advances.
            size_t take = static_cast<size_t>(
                std::min<uint64_t>(remaining_, static_cast<uint64_t>(input.size() - used)));
            body.append(input.substr(used, take));
            used += take;
            remaining_ -= take;
            if (remaining_ == 0) state_ = State::DataCr;
            continue;
        }
        if (!Step(input[used])) return used;
        ++used;
    }
    return used;
}

// Meaningful only after a failure: NeedMore and Done would also fall to the default 400.
unsigned ChunkedErrorStatus(ChunkedStatus status) {
    switch (status) {
        case ChunkedStatus::BodyTooLarge:
            return 413;
        case ChunkedStatus::TrailersTooLarge:
            return 431;
        default:
            return 400;
    }
}

std::string_view ChunkedErrorText(ChunkedStatus status) {
    switch (status) {
        case ChunkedStatus::LineTooLong:
            return "chunk-size line too long";
        case ChunkedStatus::FramingTooLarge:
            return "too many chunks";
        case ChunkedStatus::BodyTooLarge:
            return "request body too large";
        case ChunkedStatus::TrailersTooLarge:
            return "trailer fields too large";
        default:
            return "malformed chunked body";
    }
}

}  // namespace jokeserver
