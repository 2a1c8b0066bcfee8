// The publish page and the posts it sends: the form with its token, and the
// answers to a post, refusals keeping what was typed.
#pragma once

#include <string_view>

#include "server/handlers/error_mapping.h"
#include "server/handlers/handler_events.h"
#include "server/http/http_request.h"
#include "server/http/http_response.h"
#include "server/publish/submission_service.h"

namespace jokeserver {

Response PublishForm(SubmissionService& submissions, std::string_view v);
// client: the poster's address (see ClientAddress); storage failures go to
// storeErrors, the result to events (which may be null).
Response PublishPost(SubmissionService& submissions, const Request& request,
                     std::string_view client, std::string_view v, StoreErrorLog& storeErrors,
                     HandlerEvents* events);

}  // namespace jokeserver
