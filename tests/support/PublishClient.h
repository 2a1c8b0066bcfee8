// The publish page as a browser uses it: fetch the form (token and cookie),
// then post a joke with both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "HttpTestClient.h"

namespace testsupport {

struct PublishForm {
    std::string token;
    std::string cookie;  // "name=value", as the browser sends it back
};

// Returns the form's token and cookie, or nullopt when the page did not come.
std::optional<PublishForm> OpenPublishForm(uint16_t port);

// extraHeaders: further header lines, each ending in CR LF.
std::optional<HttpReply> PostJoke(uint16_t port, const PublishForm& form, std::string_view joke,
                                  std::string_view author = "", std::string_view extraHeaders = {});

// application/x-www-form-urlencoded, every byte but letters and digits escaped.
std::string FormEncode(std::string_view text);

}  // namespace testsupport
