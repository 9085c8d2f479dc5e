#include "app/gui/InstanceLock.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <optional>
#include <string>
#include <vector>

#include "app/WindowRoutines.h"
#include "app/gui/Startup.h"
#include "tests/support/ScopedEnv.h"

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

using test::ScopedEnv;

// A folder as the environment holds it; nullopt leaves the variable unset.
std::optional<std::string> env_path(const std::optional<QString>& path) {
    if (!path) return std::nullopt;
    return path->toLocal8Bit().toStdString();
}

mode_t mode_of(const QString& path) {
    struct stat st {};
    return ::stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(InstanceLock, DefaultPathIsOnlyInAFolderNobodyElseCanWrite) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString runtime = base.filePath("runtime"), shared = base.filePath("shared"),
                  cache = base.filePath("cache"), home = base.filePath("home");
    ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(shared) && QDir().mkpath(home));
    ::chmod(runtime.toLocal8Bit().constData(), 0700);
    ::chmod(shared.toLocal8Bit().constData(), 01777);  // as /tmp
    const struct {
        const char* name;
        std::optional<QString> runtime, cache;
        QString expected;
    } cases[] = {
        {"the runtime folder", runtime, cache, runtime + "/sandpiper.lock"},
        {"a runtime folder others can write", shared, cache, cache + "/sandpiper/sandpiper.lock"},
        {"no runtime folder", std::nullopt, cache, cache + "/sandpiper/sandpiper.lock"},
        {"a relative runtime folder", QStringLiteral("runtime"), cache,
         cache + "/sandpiper/sandpiper.lock"},
        {"a relative cache folder", std::nullopt, QStringLiteral("cache"),
         home + "/.cache/sandpiper/sandpiper.lock"},
    };
    const ScopedEnv home_variable("HOME", env_path(home));
    for (const auto& c : cases) {
        const ScopedEnv runtime_variable("XDG_RUNTIME_DIR", env_path(c.runtime));
        const ScopedEnv cache_variable("XDG_CACHE_HOME", env_path(c.cache));
        const QString path = InstanceLock::default_path();
        EXPECT_EQ(path, c.expected) << c.name;
        EXPECT_EQ(mode_of(QFileInfo(path).path()) & 077, 0u) << c.name;
    }

    // A folder of ours that others could read is narrowed; a file in the folder's place
    // leaves no folder to lock in, and the window opens without the test.
    const ScopedEnv runtime_variable("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnv cache_variable("XDG_CACHE_HOME", env_path(cache));
    ::chmod((cache + "/sandpiper").toLocal8Bit().constData(), 0755);
    EXPECT_EQ(InstanceLock::default_path(), cache + "/sandpiper/sandpiper.lock");
    EXPECT_EQ(mode_of(cache + "/sandpiper"), 0700u);
    ASSERT_TRUE(QDir(cache + "/sandpiper").removeRecursively());
    QFile blocker(cache + "/sandpiper");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(InstanceLock::default_path(), QString());
    InstanceLock lock{InstanceLock::default_path()};
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::Unavailable);
    EXPECT_FALSE(lock.problem().isEmpty());
    std::vector<std::string> told;
    EXPECT_NE(start_up(lock, [&](std::string_view text) { told.emplace_back(text); }), nullptr);
    EXPECT_TRUE(told.empty());
}

// What another user could plant: a link, or a lock file of their own. Neither refuses the
// window, and neither is written through or taken over.
TEST(InstanceLock, ALockThatIsNotThisUsersOwnFileIsNotTrusted) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString target = base.filePath("elsewhere"), link = base.filePath("linked.lock");
    ASSERT_TRUE(QFile::link(target, link));
    InstanceLock linked(link);
    EXPECT_EQ(linked.acquire(), InstanceLock::Outcome::Unavailable);
    EXPECT_TRUE(linked.problem().contains(link));
    EXPECT_FALSE(QFile::exists(target));

    if (::getuid() != 0) GTEST_SKIP() << "a file of another user's needs root to make";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const QString planted = base.filePath("planted.lock");
    {
        QLockFile other(planted);  // held, as by a live program of the other user's
        ASSERT_TRUE(other.tryLock(0));
        ASSERT_EQ(::chown(planted.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid), 0);
        InstanceLock lock(planted);
        std::vector<std::string> told;
        EXPECT_NE(start_up(lock, [&](std::string_view text) { told.emplace_back(text); }), nullptr);
        EXPECT_TRUE(told.empty());
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::Unavailable);
        EXPECT_TRUE(QFile::exists(planted));
    }

    // A runtime folder of another user's is passed over for the cache folder.
    const QString runtime = base.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ::chmod(runtime.toLocal8Bit().constData(), 0700);
    ASSERT_EQ(::chown(runtime.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid), 0);
    const ScopedEnv runtime_variable("XDG_RUNTIME_DIR", env_path(runtime));
    const ScopedEnv cache_variable("XDG_CACHE_HOME", env_path(base.filePath("cache")));
    EXPECT_EQ(InstanceLock::default_path(), base.filePath("cache") + "/sandpiper/sandpiper.lock");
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

TEST(StartUp, WithoutADisplayTheWindowSaysSoAndNamesTheCommandLine) {
    QProcess window;
    window.setProgram(QStringLiteral(SANDPIPER_BINARY));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    window.setProcessEnvironment(env);
    window.start();
    ASSERT_TRUE(window.waitForFinished(20000));
    EXPECT_EQ(window.exitStatus(), QProcess::NormalExit) << "not killed by a signal";
    EXPECT_EQ(window.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(window.readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("no display found"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("sandpiper-cli"))) << said.toStdString();
    EXPECT_FALSE(QFile::exists(runtime_lock_path())) << "no lock taken";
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
