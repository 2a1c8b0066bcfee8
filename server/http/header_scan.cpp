#include "server/http/header_scan.h"

namespace jokeserver {
namespace {

// Each LF ends a line: the request line, a field, or (when empty) the section.
HeaderScan ScanLines(std::string_view received, const HeaderScanLimits& limits, HeaderScan scan) {
    size_t lineStart = scan.resumeAt;
    while (true) {
        size_t newline = received.find('\n', lineStart);
        size_t end = newline == std::string_view::npos ? received.size() : newline + 1;
        if (end > limits.maxBytes) {
            scan.state = HeaderScanState::TooLarge;
            return scan;
        }
        if (newline == std::string_view::npos) {
            scan.resumeAt = lineStart;
            return scan;
        }
        std::string_view line = received.substr(lineStart, newline - lineStart);
        if (scan.lines > 0 && (line.empty() || line == "\r")) {
            scan.state = HeaderScanState::Complete;
            scan.length = end - scan.skipped;
            return scan;
        }
        if (scan.lines > 0 && (line.front() == ' ' || line.front() == '\t')) scan.foldedLine = true;
        // The request line and at most maxFields fields.
        if (++scan.lines > limits.maxFields + 1) {
            scan.state = HeaderScanState::TooLarge;
            return scan;
        }
        lineStart = end;
    }
}

}  // namespace

HeaderScan ScanHeader(std::string_view received, const HeaderScanLimits& limits,
                      const HeaderScan& previous) {
    if (previous.started) return ScanLines(received, limits, previous);
    HeaderScan scan;
    size_t position = 0;
    // An empty line before the request line is allowed (e.g. after a miscounted body).
    while (position < received.size() &&
           (received[position] == '\n' || received.substr(position, 2) == "\r\n")) {
        position += received[position] == '\r' ? 2 : 1;
        if (position > limits.maxBytes) {
            scan.state = HeaderScanState::TooLarge;
            return scan;
        }
    }
    scan.skipped = position;
    // A lone CR at the end may yet become CR LF.
    if (position == received.size() || received.substr(position) == "\r") return scan;
    scan.started = true;
    scan.resumeAt = position;
    return ScanLines(received, limits, scan);
}

}  // namespace jokeserver
