// Jokes at the edge of the largest QR code that scans from the program's window
// (version 23), for the service's limit and the program's picture alike.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Repeat.h"

namespace testsupport {

struct QrEdgeJoke {
    const char* name;
    std::string joke;  // UTF-8, as posted; no line breaks
    int gbkBytes;      // its size in code page 936
    int version;       // of the program's code with the signature "Brevlin localhost:8790"
};

inline void PrintTo(const QrEdgeJoke& c, std::ostream* os) {
    *os << c.name;
}

// The signature line the versions above were found with.
inline constexpr const char* kQrEdgeSignature = "Brevlin localhost:8790";

// Within the service's 1065-byte limit, runs of digits or capitals (and the
// spaces between them) make the encoder start segments of their own, whose
// headers can tip the code into version 24. Each "at" row is the longest of its
// shape that stays at version 23; its "past" row is one byte more.
inline std::vector<QrEdgeJoke> QrEdgeJokes() {
    const std::string ha = "哈";
    return {
        {"daily joke with a password", Repeat(ha, 526) + "密码123456abc", 1065, 24},
        {"digit run at", Repeat(ha, 527) + "a123456abc", 1064, 23},
        {"digit run past", Repeat(ha, 528) + "123456abc", 1065, 24},
        {"12 capitals at", Repeat(ha, 524) + "aABCDEFGHIJKLabc", 1064, 23},
        {"12 capitals past", Repeat(ha, 525) + "ABCDEFGHIJKLabc", 1065, 24},
        {"11 capitals ending it at", Repeat(ha, 526) + "aABCDEFGHIJK", 1064, 23},
        {"11 capitals ending it past", Repeat(ha, 527) + "ABCDEFGHIJK", 1065, 24},
        {"digits capitals spaces at", Repeat(ha, 524) + "a12:30 PM 2024" + ha, 1064, 23},
        {"digits capitals spaces past", Repeat(ha, 525) + "12:30 PM 2024" + ha, 1065, 24},
        {"plain text at the byte limit", Repeat(ha, 532) + "a", 1065, 23},
        {"digits only at the byte limit", Repeat("1", 1065), 1065, 15},
    };
}

}  // namespace testsupport
