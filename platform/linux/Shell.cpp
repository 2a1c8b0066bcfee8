#include "platform/Shell.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
std::function<void(const QString&)>& Hook() {
    static std::function<void(const QString&)> hook;
    return hook;
}
}  // namespace

bool ShellExecuteW(QWidget* /*owner*/, const QString& operation, const QString& file,
                   const QString& /*parameters*/, const QString& /*directory*/,
                   int /*showCommand*/) {
    if (!operation.isEmpty() && operation != QLatin1String("open")) return false;
    if (Hook()) {
        Hook()(file);
        return true;
    }
    // TolerantMode would rewrite the address; the program hands it on as built.
    return QDesktopServices::openUrl(QUrl(file, QUrl::StrictMode));
}

void SetShellOpenHookForTesting(std::function<void(const QString&)> hook) {
    Hook() = std::move(hook);
}
