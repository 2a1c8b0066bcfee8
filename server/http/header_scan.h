// Finds the end of a request's header section in what has arrived so far and
// counts its bytes and fields ourselves: the parser's own count can be dodged.
#pragma once

#include <cstddef>
#include <string_view>

namespace jokeserver {

struct HeaderScanLimits {
    size_t maxBytes = 8 * 1024;  // request line, fields and the blank line
    size_t maxFields = 100;
};

enum class HeaderScanState { NeedMore, Complete, TooLarge };

struct HeaderScan {
    HeaderScanState state = HeaderScanState::NeedMore;
    size_t skipped = 0;  // empty lines before the request line, to be dropped
    size_t length = 0;   // when Complete: the header section after them, blank line included
    // A field line began with a space or tab: the previous one folded (obs-fold),
    // which the parser would quietly join to it.
    bool foldedLine = false;
    // Where to go on when more bytes arrive, so a slow client costs no rescans.
    bool started = false;  // past the empty lines
    size_t lines = 0;
    size_t resumeAt = 0;
};

// Returns where the header section in `received` ends, or TooLarge as soon as
// it is certain to be past a limit; empty lines before the request line are
// skipped but count towards the byte limit. `previous` is the NeedMore result
// for a prefix of `received`, if any.
HeaderScan ScanHeader(std::string_view received, const HeaderScanLimits& limits,
                      const HeaderScan& previous = {});

}  // namespace jokeserver
