// GBK bytes from iconv, an encoder independent of the ICU one the code uses.
#pragma once

#include <string>

namespace testsupport {

// Returns the GBK bytes of UTF-8 text; throws std::runtime_error when it has none.
std::string GbkViaIconv(const std::string& utf8);

}  // namespace testsupport
