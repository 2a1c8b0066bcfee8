// The chunked body decoder on its own: where a body ends however its bytes
// arrive, and what it does with the bytes after it.
#include <gtest/gtest.h>

#include <string>

#include "server/http/chunked_body.h"

namespace jokeserver {
namespace {

// Feeds ChunkedBodyDecoder a body with a chunk extension and trailers, then checks the decoded
// text, the count of input bytes used and the status. Feed appends to the caller's string, so text
// builds up over calls, and its count tells the caller where the next request starts. The second
// chunk's size is hexadecimal: A is the ten bytes of ", chunked!".
const std::string kBody = "5;name=\"v\"\r\nhello\r\nA\r\n, chunked!\r\n0\r\nEtag: x\r\nT: \r\n\r\n";
const std::string kNext = "GET / HTTP/1.1\r\n";

TEST(ChunkedBodyDecoder, GivesTheSameBodyFedWholeOrByteByByteAndLeavesTheNextRequest) {
    std::string input = kBody + kNext;
    ChunkedBodyDecoder whole({});
    std::string wholeBody;
    EXPECT_EQ(whole.Feed(input, wholeBody), kBody.size());
    EXPECT_EQ(whole.Status(), ChunkedStatus::Done);
    EXPECT_EQ(wholeBody, "hello, chunked!");

    ChunkedBodyDecoder pieces({});
    std::string piecesBody;
    size_t used = 0;
    // Stops when the status leaves NeedMore, so no byte of kNext is offered.
    for (size_t i = 0; i < input.size() && pieces.Status() == ChunkedStatus::NeedMore; ++i) {
        used += pieces.Feed(std::string_view(input).substr(i, 1), piecesBody);
    }
    EXPECT_EQ(used, kBody.size());
    EXPECT_EQ(piecesBody, wholeBody);
}

TEST(ChunkedBodyDecoder, StopsAtTheFirstBytePastALimitAndUsesNothingAfter) {
    ChunkedLimits limits;
    limits.maxLineBytes = 8;
    ChunkedBodyDecoder decoder(limits);
    std::string body;
    std::string line = "1;abcdefghij";
    EXPECT_EQ(decoder.Feed(line, body), 8u) << "the ninth byte of the line is one too many";
    EXPECT_EQ(decoder.Status(), ChunkedStatus::LineTooLong);
    // A failed decoder takes no more input, even a line end.
    EXPECT_EQ(decoder.Feed("\r\nx\r\n", body), 0u);
    EXPECT_EQ(ChunkedErrorStatus(decoder.Status()), 400u);
}

}  // namespace
}  // namespace jokeserver
