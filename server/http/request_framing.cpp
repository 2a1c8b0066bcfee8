#include "server/http/request_framing.h"

#include "server/http/request_target.h"

namespace jokeserver {
namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Returns the codings of all Transfer-Encoding fields as one list, empty ones dropped.
std::vector<std::string_view> Codings(const std::vector<std::string_view>& fields) {
    std::vector<std::string_view> codings;
    for (std::string_view field : fields) {
        while (true) {
            size_t comma = field.find(',');
            std::string_view coding = Trimmed(field.substr(0, comma));
            // Parameters (";q=...") belong to the coding's name for this purpose.
            if (!coding.empty()) codings.push_back(coding);
            if (comma == std::string_view::npos) break;
            field.remove_prefix(comma + 1);
        }
    }
    return codings;
}

}  // namespace

std::optional<std::string> FramingProblem(const FramingFields& fields) {
    if (fields.hostFields > 1) return "more than one Host header";
    if (fields.transferEncodings.empty()) return std::nullopt;
    if (fields.contentLengthFields > 0) return "both Transfer-Encoding and Content-Length";
    if (fields.version < 11) return "Transfer-Encoding in an HTTP/1.0 request";
    std::vector<std::string_view> codings = Codings(fields.transferEncodings);
    if (codings.empty() || !EqualsIgnoringCase(codings.back(), "chunked")) {
        return "Transfer-Encoding must end in chunked";
    }
    for (size_t i = 0; i + 1 < codings.size(); ++i) {
        if (EqualsIgnoringCase(codings[i], "chunked")) return "chunked applied more than once";
    }
    return std::nullopt;
}

}  // namespace jokeserver
