// The page of one joke (/j/{id}, and the joke of the day at /j/today): the
// joke, its author and categories, its QR code, and where its JSON is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jokeserver {

struct JokePageModel {
    int64_t id = 0;
    std::string text;                     // UTF-8, LF line breaks
    std::string author;                   // empty: none given
    std::vector<std::string> categories;  // their names
    bool today = false;                   // shown as the joke of the day
    int qrPixels = 0;  // side of its QR code pictures; 0: the program draws no code for it
};

std::string RenderJokePage(const JokePageModel& model);

// A page that says why there is no joke to show (an unknown or malformed id,
// no joke of the day).
std::string RenderNoJokePage(std::string_view title, std::string_view message);

// What these pages add to the site's style sheet.
std::string_view JokePageStyle();

// The Content-Security-Policy of these pages: nothing but the site's own
// pictures and its one style sheet; no script, no form, no frame around it.
const std::string& JokePageSecurityPolicy();

// The addresses of a joke's page and pictures.
std::string JokePagePath(int64_t id);
std::string JokeQrSvgPath(int64_t id);
std::string JokeQrPngPath(int64_t id);
std::string JokeJsonPath(int64_t id);

}  // namespace jokeserver
