// The OpenAPI 3.1 description of the API (server/api/openapi.json), built into
// the binary and served at /api/v1/openapi.json.
#pragma once

#include <string_view>

namespace jokeserver {

std::string_view OpenApiDocument();

}  // namespace jokeserver
