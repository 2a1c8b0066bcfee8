// The ANSI code page on Windows: the system's own conversion, with code page
// 936 named rather than CP_ACP. The service answers in GBK whatever the
// user's Windows language, so an English (1252) or Traditional Chinese (950)
// system must read and write the same bytes as a Simplified Chinese one.
#include "platform/AnsiCodePage.h"

#include <windows.h>

#include <limits>
#include <stdexcept>

namespace ansicodepage {
namespace {

constexpr UINT kCodePage = 936;

// Appends the decoded `bytes` to `out` at `at`; returns the new end.
qsizetype DecodeInto(QString& out, qsizetype at, const char* bytes, std::size_t size) {
    if (size == 0) return at;
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw std::length_error("text too large to decode");
    }
    const int n = ::MultiByteToWideChar(kCodePage, 0, bytes, static_cast<int>(size),
                                        reinterpret_cast<wchar_t*>(out.data() + at),
                                        static_cast<int>(out.size() - at));
    if (n <= 0) throw std::runtime_error("MultiByteToWideChar failed");
    return at + n;
}

// Length of `bytes` up to the last whole character: a final lead byte whose
// trail byte is still to come is left out.
std::size_t WholeCharacters(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        i += ::IsDBCSLeadByteEx(kCodePage, static_cast<BYTE>(bytes[i])) ? 2 : 1;
    }
    return i > bytes.size() ? bytes.size() - 1 : bytes.size();
}

}  // namespace

QString ToUnicode(std::string_view bytes) {
    // No character of the code page yields more than one UTF-16 unit.
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    out.truncate(DecodeInto(out, 0, bytes.data(), bytes.size()));
    return out;
}

QString ToUnicode(const std::vector<std::string>& pieces) {
    std::size_t total = 0;
    for (const std::string& piece : pieces) total += piece.size();
    QString out(static_cast<qsizetype>(total), Qt::Uninitialized);
    qsizetype at = 0;
    std::string carry;  // a lead byte whose trail starts the next piece
    for (const std::string& piece : pieces) {
        std::string_view rest(piece);
        if (!carry.empty() && !rest.empty()) {
            carry += rest.front();
            at = DecodeInto(out, at, carry.data(), carry.size());
            carry.clear();
            rest.remove_prefix(1);
        }
        const std::size_t whole = WholeCharacters(rest);
        at = DecodeInto(out, at, rest.data(), whole);
        carry.append(rest.substr(whole));
    }
    at = DecodeInto(out, at, carry.data(), carry.size());
    out.truncate(at);
    return out;
}

bool IsLeadByte(char byte) {
    return ::IsDBCSLeadByteEx(kCodePage, static_cast<BYTE>(byte)) != FALSE;
}

QByteArray FromUnicode(QStringView text) {
    if (text.isEmpty()) return {};
    if (text.size() > std::numeric_limits<int>::max() / 2) {
        throw std::length_error("text too large to encode");
    }
    // At most two bytes per UTF-16 unit in a double-byte code page. No
    // default character given: the code page's own ("?") is used.
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    const int n = ::WideCharToMultiByte(kCodePage, 0, reinterpret_cast<const wchar_t*>(text.data()),
                                        static_cast<int>(text.size()), out.data(),
                                        static_cast<int>(out.size()), nullptr, nullptr);
    if (n <= 0) throw std::runtime_error("WideCharToMultiByte failed");
    out.truncate(n);
    return out;
}

}  // namespace ansicodepage
