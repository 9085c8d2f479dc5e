#include "app/gui/InstanceLock.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <string>
#include <vector>

#include "app/WindowRoutines.h"
#include "app/gui/Startup.h"

namespace sandpiper {
namespace {

QString runtime_lock_path() {
    return QDir(qEnvironmentVariable("SANDPIPER_GUI_TEST_RUNTIME"))
        .filePath(QStringLiteral("sandpiper.lock"));
}

// Waits until the lock file names `pid` as its owner.
bool wait_for_owner(const QString& path, qint64 pid) {
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        QLockFile probe(path);
        qint64 owner = 0;
        QString host, app;
        if (probe.getLockInfo(&owner, &host, &app) && owner == pid) return true;
        QThread::msleep(20);
    }
    return false;
}

TEST(InstanceLock, DefaultPathIsInTheRuntimeFolder) {
    EXPECT_EQ(InstanceLock::default_path(), runtime_lock_path());
}

TEST(InstanceLock, SecondInstanceIsRefusedWhileTheFirstRunsAndTheFirstIsUntouched) {
    const QString path = runtime_lock_path();
    QFile::remove(path);

    QProcess first;
    first.setProgram(QStringLiteral(SANDPIPER_BINARY));
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start();
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(wait_for_owner(path, first.processId()));

    InstanceLock second;
    std::vector<std::string> told;
    const auto form = start_up(second, [&](std::string_view text) { told.emplace_back(text); });
    EXPECT_EQ(form, nullptr);
    EXPECT_EQ(told, std::vector<std::string>{"２重起動はできません"});
    EXPECT_FALSE(second.held());

    EXPECT_FALSE(first.waitForFinished(300));  // still running
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(wait_for_owner(path, first.processId()));

    // A crash leaves the file behind; the next start takes it over.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(10000));
    EXPECT_TRUE(QFile::exists(path));
    InstanceLock after_crash;
    EXPECT_EQ(after_crash.acquire(), InstanceLock::Outcome::Acquired);
    after_crash.release();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(InstanceLock, LockInAMissingFolderIsUnavailableAndTheWindowStillOpens) {
    InstanceLock lock(QStringLiteral("/nonexistent-sandpiper-folder/sandpiper.lock"));
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::Unavailable);
    std::vector<std::string> told;
    const auto form = start_up(lock, [&](std::string_view text) { told.emplace_back(text); });
    EXPECT_NE(form, nullptr);
    EXPECT_TRUE(told.empty());
}

TEST(InstanceLockDeathTest, ExitInTheMiddleOfARunEndsTheProgramAndFreesTheLock) {
    const QString path = runtime_lock_path();
    QFile::remove(path);
    const auto run_then_exit = [&path] {
        InstanceLock lock(path);
        const auto form = start_up(lock, [](std::string_view) {});
        if (!form || !lock.held()) std::_Exit(3);
        form->on_click(Button::Command1, [&] {
            Disable_Run_Buttons(*form);
            QTimer::singleShot(50, form->button_widget(Button::Command5), &QPushButton::click);
            for (;;) form->process_events();  // a run that would never end by itself
        });
        form->button_widget(Button::Command1)->click();
        std::_Exit(4);
    };
    EXPECT_EXIT(run_then_exit(), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(QFile::exists(path));  // released, not merely left stale
}

}  // namespace
}  // namespace sandpiper
