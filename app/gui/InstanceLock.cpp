#include "app/gui/InstanceLock.h"

#include <unistd.h>

#include <QDir>
#include <QFileInfo>

namespace sandpiper {

InstanceLock::InstanceLock(const QString& path) : path_(path), lock_(path) {
    // The program may run for days: only a dead owner makes the lock stale, never its age.
    lock_.setStaleLockTime(0);
}

QString InstanceLock::default_path() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(QStringLiteral("sandpiper.lock"));
    // The temp folder is shared by every user; one user's program must not lock out another's.
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("sandpiper-%1.lock").arg(static_cast<qulonglong>(::getuid())));
}

InstanceLock::Outcome InstanceLock::acquire() {
    if (lock_.isLocked()) return Outcome::Acquired;
    if (lock_.tryLock(0)) return Outcome::Acquired;
    return lock_.error() == QLockFile::LockFailedError ? Outcome::HeldByAnother
                                                       : Outcome::Unavailable;
}

void InstanceLock::release() {
    if (lock_.isLocked()) lock_.unlock();
}

}  // namespace sandpiper
