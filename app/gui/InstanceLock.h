#pragma once

#include <QLockFile>
#include <QString>

namespace sandpiper {

// The previous-instance test: a lock file that the running program holds for its whole
// life. A lock left behind by a program that died is recognised by its dead process and
// taken over.
class InstanceLock {
  public:
    enum class Outcome {
        Acquired,       // this is the only instance
        HeldByAnother,  // another instance is running
        Unavailable,    // the lock file could not be made (no such folder, no right to write)
    };

    explicit InstanceLock(const QString& path = default_path());
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // $XDG_RUNTIME_DIR/sandpiper.lock; without a usable runtime folder, a per-user file in
    // the temp folder.
    static QString default_path();

    Outcome acquire();
    void release();
    bool held() const { return lock_.isLocked(); }
    const QString& path() const { return path_; }

  private:
    QString path_;
    QLockFile lock_;
};

}  // namespace sandpiper
