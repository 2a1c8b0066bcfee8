// Decodes a chunked request body ourselves, byte by byte, so that every part of
// its framing has a bound we count: the chunk-size line with its extensions, all
// framing bytes of one body, the data, and the trailer section. Nothing is held
// but the data itself: a line is checked as it goes, never buffered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace jokeserver {

struct ChunkedLimits {
    // A chunk-size line: size, extensions and CR LF.
    size_t maxLineBytes = 256;
    // Every chunk-size line and the CR LF after each chunk's data, added up.
    size_t maxFramingBytes = 16 * 1024;
    size_t maxBodyBytes = 64 * 1024;
    // The trailer section with its blank line, counted like the header section.
    size_t maxTrailerBytes = 8 * 1024;
    size_t maxTrailerFields = 100;
};

enum class ChunkedStatus {
    NeedMore,
    Done,
    Malformed,         // 400
    LineTooLong,       // 400
    FramingTooLarge,   // 400
    BodyTooLarge,      // 413
    TrailersTooLarge,  // 431
};

class ChunkedBodyDecoder {
public:
    explicit ChunkedBodyDecoder(const ChunkedLimits& limits) : limits_(limits) {}

    // Decodes what it can of `input`, appending chunk data to `body`, and returns
    // the bytes used: all of them unless the body ended (Done: the rest belongs to
    // the next request) or it failed (then it uses nothing more, ever).
    size_t Feed(std::string_view input, std::string& body);

    ChunkedStatus Status() const { return status_; }

private:
    enum class State {
        Size,       // hex digits of the chunk size
        AfterSize,  // white space before ";" or CR
        Extension,  // ";" and what follows, up to CR
        LineLf,     // the LF after a chunk-size line's CR
        Data,
        DataCr,
        DataLf,
        TrailerStart,  // at the start of a trailer line (or the blank line)
        TrailerName,
        TrailerValue,
        TrailerLf,  // the LF after a field line's CR
        EndLf,      // the LF of the blank line that ends the body
    };

    bool Step(char c);  // false when it failed
    bool Fail(ChunkedStatus status);
    bool CountFraming();
    bool CountTrailer();

    ChunkedLimits limits_;
    ChunkedStatus status_ = ChunkedStatus::NeedMore;
    State state_ = State::Size;
    size_t lineBytes_ = 0;
    size_t framingBytes_ = 0;
    size_t trailerBytes_ = 0;
    size_t trailerFields_ = 0;
    size_t sizeDigits_ = 0;
    uint64_t chunkSize_ = 0;
    uint64_t remaining_ = 0;  // data bytes still to come in this chunk
    uint64_t bodyBytes_ = 0;  // data bytes of all chunks so far
};

// Returns the HTTP status a failed decode is answered with.
unsigned ChunkedErrorStatus(ChunkedStatus status);
// Returns what the error answer says.
std::string_view ChunkedErrorText(ChunkedStatus status);

}  // namespace jokeserver
