#include "server/api/cross_origin.h"

namespace jokeserver {

void AddCrossOriginHeaders(std::vector<Header>& headers) {
    headers.push_back({"Access-Control-Allow-Origin", "*"});
    // Scripts of other origins read these only when named: revalidation and back-off.
    headers.push_back({"Access-Control-Expose-Headers", "ETag, Retry-After"});
}

Response PreflightResponse(std::string_view allow) {
    // If-None-Match is not a header a browser sends across origins unasked, so
    // a script revalidating its copy needs it granted.
    const Header headers[] = {
        {"Allow", allow},
        {"Access-Control-Allow-Origin", "*"},
        {"Access-Control-Allow-Methods", "GET, HEAD"},
        {"Access-Control-Allow-Headers", "If-None-Match"},
        {"Access-Control-Max-Age", "86400"},
    };
    return MakeBodilessResponse(204, headers);
}

}  // namespace jokeserver
