#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

// The window tests run on Qt's offscreen platform, with a runtime folder of their own so
// that their instance locks meet neither a real Sandpiper nor another test run. Death-test
// children inherit the folder of their parent.
int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QTemporaryDir> runtime;
    if (qEnvironmentVariableIsEmpty("SANDPIPER_GUI_TEST_RUNTIME")) {
        runtime = std::make_unique<QTemporaryDir>();
        if (!runtime->isValid()) return 2;
        qputenv("SANDPIPER_GUI_TEST_RUNTIME", runtime->path().toLocal8Bit());
    }
    qputenv("XDG_RUNTIME_DIR", qgetenv("SANDPIPER_GUI_TEST_RUNTIME"));

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
