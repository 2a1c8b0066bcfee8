// Visual styles carried in the program's resources, as ":/vclstyles/<NAME>.qss"
// (the name in capitals).
#pragma once

#include <QString>

class TStyleManager {
public:
    // Applies the style `name`. When there is none of that name, shows
    // "Style '<name>' not found" if `showErrorDialog` and keeps the standard
    // look. Returns whether the style was applied.
    static bool TrySetStyle(const QString& name, bool showErrorDialog = true);

    // The name of the style applied last, or empty.
    static QString ActiveStyleName();
};
