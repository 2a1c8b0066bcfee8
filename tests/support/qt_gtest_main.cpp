// GoogleTest entry point for tests that need a QApplication. Without a
// platform chosen (QT_QPA_PLATFORM, which ctest sets), the windows go
// offscreen, so a test program runs on its own, without a display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Not on Windows: there the tests check what only the native platform has
    // (window styles, fonts, input during a fetch), and under Wine an empty
    // platform here would put them offscreen.
#ifndef _WIN32
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
