#include "tests/db/FaultyVfs.h"

namespace sandpiper::dbtest {
namespace {

sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs faulty_vfs;
sqlite3_io_methods faulty_methods;

// Our file: the header SQLite sees, followed in the same allocation by the real file.
struct ShimFile {
    sqlite3_file base;
    sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* file) {
    return reinterpret_cast<ShimFile*>(file)->real;
}

int shim_close(sqlite3_file* f) {
    return real_of(f)->pMethods->xClose(real_of(f));
}
int shim_read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return real_of(f)->pMethods->xRead(real_of(f), buffer, amount, offset);
}
int shim_write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    if (FaultyVfs::instance().should_fail()) return SQLITE_IOERR_WRITE;
    return real_of(f)->pMethods->xWrite(real_of(f), buffer, amount, offset);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) {
    if (FaultyVfs::instance().should_fail()) return SQLITE_IOERR_TRUNCATE;
    return real_of(f)->pMethods->xTruncate(real_of(f), size);
}
int shim_sync(sqlite3_file* f, int flags) {
    if (FaultyVfs::instance().should_fail()) return SQLITE_IOERR_FSYNC;
    return real_of(f)->pMethods->xSync(real_of(f), flags);
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return real_of(f)->pMethods->xFileSize(real_of(f), size);
}
int shim_lock(sqlite3_file* f, int level) {
    return real_of(f)->pMethods->xLock(real_of(f), level);
}
int shim_unlock(sqlite3_file* f, int level) {
    return real_of(f)->pMethods->xUnlock(real_of(f), level);
}
int shim_check_reserved_lock(sqlite3_file* f, int* out) {
    return real_of(f)->pMethods->xCheckReservedLock(real_of(f), out);
}
int shim_file_control(sqlite3_file* f, int op, void* arg) {
    return real_of(f)->pMethods->xFileControl(real_of(f), op, arg);
}
int shim_sector_size(sqlite3_file* f) {
    return real_of(f)->pMethods->xSectorSize(real_of(f));
}
int shim_device_characteristics(sqlite3_file* f) {
    return real_of(f)->pMethods->xDeviceCharacteristics(real_of(f));
}
int shim_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return real_of(f)->pMethods->xShmMap(real_of(f), region, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return real_of(f)->pMethods->xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) {
    real_of(f)->pMethods->xShmBarrier(real_of(f));
}
int shim_shm_unmap(sqlite3_file* f, int delete_flag) {
    return real_of(f)->pMethods->xShmUnmap(real_of(f), delete_flag);
}
int shim_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    return real_of(f)->pMethods->xFetch(real_of(f), offset, amount, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    return real_of(f)->pMethods->xUnfetch(real_of(f), offset, page);
}

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* shim = reinterpret_cast<ShimFile*>(file);
    shim->real = reinterpret_cast<sqlite3_file*>(shim + 1);
    const int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out_flags);
    // SQLite closes a file whose methods are set, even when the open failed.
    shim->base.pMethods = shim->real->pMethods ? &faulty_methods : nullptr;
    return rc;
}

}  // namespace

FaultyVfs& FaultyVfs::instance() {
    static FaultyVfs* vfs = [] {
        real_vfs = sqlite3_vfs_find(nullptr);
        faulty_methods = sqlite3_io_methods{3,
                                            shim_close,
                                            shim_read,
                                            shim_write,
                                            shim_truncate,
                                            shim_sync,
                                            shim_file_size,
                                            shim_lock,
                                            shim_unlock,
                                            shim_check_reserved_lock,
                                            shim_file_control,
                                            shim_sector_size,
                                            shim_device_characteristics,
                                            shim_shm_map,
                                            shim_shm_lock,
                                            shim_shm_barrier,
                                            shim_shm_unmap,
                                            shim_fetch,
                                            shim_unfetch};
        faulty_vfs = *real_vfs;
        faulty_vfs.zName = kName;
        faulty_vfs.pNext = nullptr;
        faulty_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_vfs->szOsFile;
        faulty_vfs.xOpen = shim_open;
        sqlite3_vfs_register(&faulty_vfs, 0);
        return new FaultyVfs;
    }();
    return *vfs;
}

void FaultyVfs::arm(int fail_at) {
    fail_at_ = fail_at;
    operations_ = 0;
    fired_ = 0;
}

bool FaultyVfs::should_fail() {
    if (++operations_ != fail_at_) return false;
    ++fired_;
    return true;
}

}  // namespace sandpiper::dbtest
