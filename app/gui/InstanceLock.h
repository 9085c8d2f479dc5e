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
        Unavailable,    // no lock could be made or trusted; problem() says why
    };

    explicit InstanceLock(const QString& path = default_path());
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // sandpiper.lock in a folder that this user owns and nobody else may write, so that no
    // other user can plant a lock that keeps the window from starting: $XDG_RUNTIME_DIR, else
    // a sandpiper folder of mode 0700 under $XDG_CACHE_HOME or ~/.cache, made when missing.
    // Empty when neither can be had.
    static QString default_path();

    Outcome acquire();
    void release();
    bool held() const { return lock_.isLocked(); }
    const QString& path() const { return path_; }
    // Why the last acquire() gave Unavailable.
    const QString& problem() const { return problem_; }

  private:
    QString path_;
    QLockFile lock_;
    QString problem_;
};

}  // namespace sandpiper
