// What every page of the site shares: the head with the site's style sheet,
// and the end.
#pragma once

#include <string>
#include <string_view>

namespace jokeserver {

// The document up to and including <body>, titled `title` (escaped here), its
// style sheet the site's with `moreStyle` after it.
std::string PageStart(std::string_view title, std::string_view moreStyle = {});

inline constexpr std::string_view kPageEnd = "</body>\n</html>\n";

// The site's style sheet, inline in every page's head. The desktop program's
// pages (publish, update) carry it byte for byte as they always have.
std::string_view SiteStyle();

// A Content-Security-Policy source that allows this inline style sheet and no
// other inline style: 'sha256-…' of its text.
std::string StyleSource(std::string_view sheet);

}  // namespace jokeserver
