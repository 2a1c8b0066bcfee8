// CORS: what lets a page of another origin read an answer of the API.
//
// Every GET (and HEAD) answer may be read from any origin: the jokes are
// public and no answer depends on who asks (no cookies, no credentials), so
// "Access-Control-Allow-Origin: *" is the same for every origin and needs no
// Vary. Posts get no CORS headers at all, and a preflight never allows POST:
// a post must carry Content-Type application/json, which a browser sends
// across origins only after a preflight, so a page of another origin can
// neither send a post nor read the token a post needs (/api/v1/publish-token
// has no CORS headers either).
#pragma once

#include <string_view>
#include <vector>

#include "server/http/http_response.h"

namespace jokeserver {

// Appends the headers of a GET answer readable from any origin.
void AddCrossOriginHeaders(std::vector<Header>& headers);

// Returns the answer to OPTIONS on an API path: 204 with Allow (`allow`, the
// methods of the path's rows) and the preflight's grant for GET and HEAD only.
Response PreflightResponse(std::string_view allow);

}  // namespace jokeserver
