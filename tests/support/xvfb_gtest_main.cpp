// GoogleTest entry point for tests that need a real X server: starts an Xvfb of
// its own, runs the tests in a QApplication on it (xcb), then stops it. Exits
// with 77 (skipped) when Xvfb is not installed.
#include "XvfbDisplay.h"
#include "platform/Forms.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty()) {
        std::fprintf(stderr, "Xvfb is not installed: skipped\n");
        return 77;
    }
    QProcess xvfb;
    if (!testsupport::StartXvfb(xvfb, QStringLiteral("1280x1024x24"))) return 1;
    int result = 1;
    {
        // Ends before the X server does.
        QApplication app(argc, argv);
        // The application object as the program sets it up.
        Application->Initialize(argc, argv);
        result = RUN_ALL_TESTS();
    }
    xvfb.terminate();
    xvfb.waitForFinished(3000);
    return result;
}
