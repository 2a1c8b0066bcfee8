// An X server of the test program's own.
#pragma once

#include <QProcess>
#include <QString>

namespace testsupport {

// Starts `xvfb` on a free display with one screen of `screen` (for example
// "1280x1024x24") and points the toolkit at it (DISPLAY, QT_QPA_PLATFORM=xcb).
// Returns false, having said so on stderr, when it did not start.
bool StartXvfb(QProcess& xvfb, const QString& screen);

}  // namespace testsupport
