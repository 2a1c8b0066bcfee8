// What every page of the site shares: the head with the site's style sheet,
// and the end.
#pragma once

#include <string>
#include <string_view>

namespace jokeserver {

// The document up to and including <body>, titled `title` (escaped here).
std::string PageStart(std::string_view title);

inline constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// The site's style sheet, inline in every page's head.
std::string_view SiteStyle();

// A Content-Security-Policy source that allows the site's inline style sheet
// and no other inline style: 'sha256-…' of its text.
const std::string& SiteStyleSource();

}  // namespace jokeserver
