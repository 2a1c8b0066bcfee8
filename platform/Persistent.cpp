/*
 * Assign lets the source copy itself into the target; a source class without its own AssignTo ends
 * in EConvertError.
 */
#include "platform/Persistent.h"

#include <cstdio>
#include <string>

void TPersistent::Assign(TPersistent* Source) {
    // Throws, so the call below never sees null.
    if (Source == nullptr) AssignError(nullptr);
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) {
    Dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* Source) const {
    const char* sourceName = Source != nullptr ? Source->ClassName() : "nil";
    const int length =
        std::snprintf(nullptr, 0, "Cannot assign a %s to a %s", sourceName, ClassName());
    std::string message(static_cast<std::size_t>(length), '\0');
    // The extra byte is the string's own terminator, which snprintf overwrites with zero.
    std::snprintf(message.data(), message.size() + 1, "Cannot assign a %s to a %s", sourceName,
                  ClassName());
    throw EConvertError(message);
}
