#include "app/gui/InstanceLock.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <QDir>
#include <QFile>
#include <string>

namespace sandpiper {

namespace {

// A folder this user owns and that group and others cannot write: nobody else can put a
// file in it or replace one.
bool private_folder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The folder `path` made with mode 0700 where missing, its parents as well; an existing one
// of ours is narrowed to 0700. False when it is not a folder this user owns.
bool make_private_folder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        struct stat parent {};
        const std::string up = path.substr(0, slash);
        if (::stat(up.c_str(), &parent) != 0 && !make_private_folder(up)) return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

// The XDG cache base: $XDG_CACHE_HOME when absolute,
// else ~/.cache, with the home folder from the password database when HOME is unset.
std::string cache_home() {
    const QString xdg = qEnvironmentVariable("XDG_CACHE_HOME");
    if (xdg.startsWith(QLatin1Char('/'))) return xdg.toStdString();
    std::string home = qEnvironmentVariable("HOME").toStdString();
    if (home.empty() || home[0] != '/') {
        const passwd* entry = ::getpwuid(::getuid());
        if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') return {};
        home = entry->pw_dir;
    }
    return home + "/.cache";
}

}  // namespace

InstanceLock::InstanceLock(const QString& path) : path_(path), lock_(path) {
    // The program may run for days: only a dead owner makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

QString InstanceLock::default_path() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/')) && private_folder(runtime.toStdString()))
        return QDir(runtime).filePath(QStringLiteral("sandpiper.lock"));
    const std::string cache = cache_home();
    if (cache.empty()) return {};
    const std::string folder = cache + "/sandpiper";
    if (!make_private_folder(folder)) return {};
    return QString::fromStdString(folder + "/sandpiper.lock");
}

InstanceLock::Outcome InstanceLock::acquire() {
    if (lock_.isLocked()) return Outcome::Acquired;
    problem_.clear();
    if (path_.isEmpty()) {
        problem_ = QStringLiteral(
            "no private folder for the instance lock: neither "
            "XDG_RUNTIME_DIR nor the cache folder is usable");
        return Outcome::Unavailable;
    }
    // A lock that is not this user's own file could have been put there to keep the window
    // from starting, or to make it write elsewhere through a link: it proves nothing.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path_);
    if (::lstat(name.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_uid != ::getuid())) {
        problem_ = QStringLiteral(
                       "the instance lock %1 is not a file of this user's; "
                       "remove it to restore the test for a running instance")
                       .arg(path_);
        return Outcome::Unavailable;
    }
    if (lock_.tryLock(0)) return Outcome::Acquired;
    if (lock_.error() == QLockFile::LockFailedError) return Outcome::HeldByAnother;
    problem_ = QStringLiteral("cannot create the instance lock %1").arg(path_);
    return Outcome::Unavailable;
}

void InstanceLock::release() {
    if (lock_.isLocked()) lock_.unlock();
}

}  // namespace sandpiper
