/*
 * Converts a whole UTF-8 string to GBK in one iconv call, into a buffer sized up front and then
 * cut to the bytes written.
 */
#include "GbkViaIconv.h"

#include <iconv.h>

#include <stdexcept>

namespace testsupport {

std::string GbkViaIconv(const std::string& utf8) {
    iconv_t converter = iconv_open("GBK", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("no GBK in iconv");
    std::string in = utf8;
    // A GBK character takes at most two bytes and a UTF-8 one at least one, so twice the input is
    // always enough.
    std::string out(utf8.size() * 2 + 4, '\0');
    char* inPointer = in.data();
    size_t inLeft = in.size();
    char* outPointer = out.data();
    size_t outLeft = out.size();
    size_t result = iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1)) throw std::runtime_error("not GBK: " + utf8);
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace testsupport
