/*
 * Remembers issued tokens in memory until they expire or are pushed out by newer ones. The map
 * finds a token and the deque keeps the age order; both change together under mutex_. A check does
 * not use a token up.
 */
#include "server/publish/csrf_tokens.h"

namespace jokeserver {

CsrfTokens::CsrfTokens(const Clock& clock, std::chrono::seconds lifetime, size_t capacity)
    : clock_(clock), lifetime_(lifetime), capacity_(capacity) {}

std::string CsrfTokens::Issue() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::lock_guard lock(mutex_);
    std::string token;
    // Four 32-bit words of eight hex digits each make the 32 digits.
    for (int word = 0; word < 4; ++word) {
        uint32_t bits = randomDevice_();
        for (int nibble = 0; nibble < 8; ++nibble) {
            token += kHex[bits & 0xF];
            bits >>= 4;
        }
    }
    TimePoint now = clock_.Now();
    while (!issueOrder_.empty()) {
        auto found = expiries_.find(issueOrder_.front());
        bool expired = found == expiries_.end() || found->second <= now;
        // All tokens share one lifetime, so the oldest expires first and the loop can stop at a
        // live one, unless room is needed.
        if (!expired && expiries_.size() < capacity_) break;
        DropOldest();
    }
    expiries_[token] = now + lifetime_;
    issueOrder_.push_back(token);
    return token;
}

void CsrfTokens::DropOldest() {
    // The map entry goes first, because its key is read from the deque.
    expiries_.erase(issueOrder_.front());
    issueOrder_.pop_front();
}

bool CsrfTokens::IsValid(std::string_view formToken, std::string_view cookieToken) const {
    if (formToken.empty() || formToken != cookieToken) return false;
    std::lock_guard lock(mutex_);
    auto found = expiries_.find(std::string(formToken));
    return found != expiries_.end() && clock_.Now() < found->second;
}

}  // namespace jokeserver
