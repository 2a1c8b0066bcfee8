// The publish page and the posts it sends: the form with its token, and the
// answers to a post, refusals keeping what was typed.
#pragma once

#include <string_view>

#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/publish/submission_service.h"

namespace jokeserver {

Response PublishForm(SubmissionService& submissions, std::string_view v);
Response PublishPost(SubmissionService& submissions, const Request& request, std::string_view v);

}  // namespace jokeserver
