#include "server/http/request_framing.h"

#include <charconv>
#include <optional>

#include "server/http/http_token.h"
#include "server/http/request_target.h"

namespace jokeserver {
namespace {

struct Coding {
    std::string_view name;
    bool hasParameters = false;
};

// Reads a Transfer-Encoding value by its grammar (RFC 9112 section 6.1):
//   #( token *( OWS ";" OWS token BWS "=" BWS ( token / quoted-string ) ) )
// Returns nullopt when it is not that, however a lenient reader might take it.
class CodingListReader {
public:
    explicit CodingListReader(std::string_view text) : text_(text) {}

    std::optional<std::vector<Coding>> Read() {
        std::vector<Coding> codings;
        while (true) {
            SkipWhiteSpace();
            if (AtEnd()) return codings;
            if (Take(',')) continue;  // an empty element
            Coding coding{Token()};
            if (coding.name.empty()) return std::nullopt;
            SkipWhiteSpace();
            while (Take(';')) {
                SkipWhiteSpace();
                if (Token().empty()) return std::nullopt;
                SkipWhiteSpace();
                if (!Take('=')) return std::nullopt;
                SkipWhiteSpace();
                if (!(Peek('"') ? QuotedString() : !Token().empty())) return std::nullopt;
                SkipWhiteSpace();
                coding.hasParameters = true;
            }
            codings.push_back(coding);
            if (!AtEnd() && !Take(',')) return std::nullopt;
        }
    }

private:
    bool AtEnd() const { return position_ == text_.size(); }
    bool Peek(char c) const { return !AtEnd() && text_[position_] == c; }
    bool Take(char c) {
        if (!Peek(c)) return false;
        ++position_;
        return true;
    }
    void SkipWhiteSpace() {
        while (Peek(' ') || Peek('\t')) ++position_;
    }
    std::string_view Token() {
        size_t start = position_;
        while (!AtEnd() && IsTokenChar(text_[position_])) ++position_;
        return text_.substr(start, position_ - start);
    }
    // qdtext: HTAB, SP, visible characters but '"' and '\', obs-text; "\" escapes one of those or
    // '"', '\'.
    bool QuotedString() {
        ++position_;  // the opening quote
        while (!AtEnd()) {
            auto c = static_cast<unsigned char>(text_[position_++]);
            if (c == '"') return true;
            if (c == '\\') {
                if (AtEnd()) return false;
                c = static_cast<unsigned char>(text_[position_++]);
            }
            if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
        }
        return false;
    }

    std::string_view text_;
    size_t position_ = 0;
};

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

FramingDecision Refuse(unsigned status, std::string problem) {
    FramingDecision decision;
    decision.refusal = status;
    decision.problem = std::move(problem);
    return decision;
}

FramingDecision DecideTransferEncoding(std::string_view value) {
    value = Trimmed(value);
    // The one form read: what every reader takes for chunked alone.
    if (EqualsIgnoringCase(value, "chunked")) {
        FramingDecision decision;
        decision.body = BodyFraming::Chunked;
        return decision;
    }
    std::optional<std::vector<Coding>> codings = CodingListReader(value).Read();
    if (!codings) return Refuse(400, "malformed Transfer-Encoding");
    if (codings->empty() || !EqualsIgnoringCase(codings->back().name, "chunked")) {
        // Without chunked last, nothing says where the body ends.
        return Refuse(400, "Transfer-Encoding must end in chunked");
    }
    for (size_t i = 0; i + 1 < codings->size(); ++i) {
        if (EqualsIgnoringCase((*codings)[i].name, "chunked")) {
            return Refuse(400, "chunked applied more than once");
        }
    }
    return Refuse(501, "transfer coding not implemented (only chunked alone is)");
}

FramingDecision DecideContentLength(std::string_view value) {
    value = Trimmed(value);
    uint64_t length = 0;
    const char* end = value.data() + value.size();
    auto [stop, error] = std::from_chars(value.data(), end, length);
    // Digits only: no sign, no list (not even of equal values), nothing past 64 bits.
    if (error != std::errc() || stop != end) return Refuse(400, "malformed Content-Length");
    FramingDecision decision;
    decision.body = BodyFraming::ContentLength;
    decision.contentLength = length;
    return decision;
}

}  // namespace

FramingDecision DecideFraming(const FramingFields& fields) {
    // A folded line is one field to one reader and a field plus a stray line to another.
    if (fields.foldedLine) return Refuse(400, "folded header line");
    if (fields.hostFields > 1) return Refuse(400, "more than one Host header");
    size_t transferEncodings = fields.transferEncodings.size();
    size_t contentLengths = fields.contentLengths.size();
    if (transferEncodings > 0 && contentLengths > 0) {
        return Refuse(400, "both Transfer-Encoding and Content-Length");
    }
    if (transferEncodings > 1) return Refuse(400, "more than one Transfer-Encoding header");
    if (contentLengths > 1) return Refuse(400, "more than one Content-Length header");
    if (transferEncodings == 1) {
        if (fields.version < 11) return Refuse(400, "Transfer-Encoding in an HTTP/1.0 request");
        return DecideTransferEncoding(fields.transferEncodings.front());
    }
    if (contentLengths == 1) return DecideContentLength(fields.contentLengths.front());
    return {};
}

}  // namespace jokeserver
