// GoogleTest entry point for tests that need a QApplication. Without a
// platform chosen (QT_QPA_PLATFORM, which ctest sets), the windows go
// offscreen, so a test program runs on its own, without a display.
#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
