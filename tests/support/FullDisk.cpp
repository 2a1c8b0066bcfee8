/*
 * Puts a layer over SQLite's default VFS that can make writes fail as if the disk were full. While
 * a FullDisk exists its VFS is the default, so databases opened without naming a VFS go through
 * Open, which pairs each of our files with a real one. Calls are forwarded to the real file,
 * except that Write first looks at the shared flag set by SetFull. A connection opened before the
 * FullDisk keeps the real VFS and is not affected.
 */
#include "FullDisk.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace testsupport {
namespace {

// Atomic, so a test can flip it while other threads are writing through SQLite.
std::atomic<bool> full{false};
sqlite3_vfs* realVfs = nullptr;
sqlite3_vfs faultVfs;
sqlite3_io_methods faultMethods;

// Our file: the real one follows in the same allocation (szOsFile covers both).
struct FaultFile {
    // Must stay the first member: SQLite passes a pointer to it, and AsFault casts that back to
    // the whole FaultFile.
    sqlite3_file base;
    sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FaultFile* AsFault(sqlite3_file* file) {
    return reinterpret_cast<FaultFile*>(file);
}

// Refuses before touching the real file, so a failed write leaves no partial data. Reads,
// truncation, syncs and locks still work while full, which lets SQLite roll back.
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (full) return SQLITE_FULL;
    sqlite3_file* real = AsFault(file)->Real();
    return real->pMethods->xWrite(real, data, amount, offset);
}

int Open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    FaultFile* fault = AsFault(file);
    sqlite3_file* real = fault->Real();
    // Clears pMethods as well, so a real open that fails early is seen below as having no methods.
    std::memset(real, 0, static_cast<size_t>(realVfs->szOsFile));
    int code = realVfs->xOpen(realVfs, name, real, flags, outFlags);
    if (code != SQLITE_OK || !real->pMethods) {
        // Null methods tell SQLite that the file is not open and that xClose must not be called.
        file->pMethods = nullptr;
        return code;
    }
    // Version 0 means the static table has not been filled yet; the first successful open fills
    // it, and later files share it.
    if (faultMethods.iVersion == 0) {
        // Every method but xWrite passes through to the real file.
        faultMethods = *real->pMethods;
        faultMethods.xWrite = Write;
        // Each forwarder looks up the methods of its own real file at call time, so one table can
        // serve files whose real tables differ. They must pass r and not f, because the real
        // methods expect their own structure, which starts after FaultFile.
        faultMethods.xClose = [](sqlite3_file* f) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xClose(r);
        };
        faultMethods.xRead = [](sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xRead(r, data, amount, offset);
        };
        faultMethods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xTruncate(r, size);
        };
        faultMethods.xSync = [](sqlite3_file* f, int flags) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xSync(r, flags);
        };
        faultMethods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xFileSize(r, size);
        };
        faultMethods.xLock = [](sqlite3_file* f, int level) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xLock(r, level);
        };
        faultMethods.xUnlock = [](sqlite3_file* f, int level) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xUnlock(r, level);
        };
        faultMethods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xCheckReservedLock(r, out);
        };
        faultMethods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xFileControl(r, op, arg);
        };
        faultMethods.xSectorSize = [](sqlite3_file* f) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xSectorSize(r);
        };
        faultMethods.xDeviceCharacteristics = [](sqlite3_file* f) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xDeviceCharacteristics(r);
        };
        // The shared memory methods, used by WAL mode, are forwarded too. Changes to that memory
        // do not pass through Write, so the flag does not stop them.
        faultMethods.xShmMap = [](sqlite3_file* f, int region, int size, int extend,
                                  void volatile** out) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xShmMap(r, region, size, extend, out);
        };
        faultMethods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xShmLock(r, offset, n, flags);
        };
        faultMethods.xShmBarrier = [](sqlite3_file* f) {
            sqlite3_file* r = AsFault(f)->Real();
            r->pMethods->xShmBarrier(r);
        };
        faultMethods.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
            sqlite3_file* r = AsFault(f)->Real();
            return r->pMethods->xShmUnmap(r, deleteFlag);
        };
        // No memory mapping: every page write goes through xWrite.
        faultMethods.iVersion = 2;
        faultMethods.xFetch = nullptr;
        faultMethods.xUnfetch = nullptr;
    }
    file->pMethods = &faultMethods;
    return SQLITE_OK;
}

}  // namespace

// Copying the real VFS keeps its other functions, such as delete and access, in use. SQLite
// allocates szOsFile bytes per file, hence the sum of both sizes. Only one FullDisk may exist at a
// time: a second would find faultVfs as the default and forward to itself.
FullDisk::FullDisk() {
    realVfs = sqlite3_vfs_find(nullptr);
    faultVfs = *realVfs;
    faultVfs.zName = "jokeserver-full-disk";
    faultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + realVfs->szOsFile;
    faultVfs.xOpen = Open;
    // The 1 makes it the default VFS; the destructor does the same for the real one to put it
    // back.
    sqlite3_vfs_register(&faultVfs, 1);
}

FullDisk::~FullDisk() {
    full = false;
    sqlite3_vfs_unregister(&faultVfs);
    sqlite3_vfs_register(realVfs, 1);
}

void FullDisk::SetFull(bool isFull) {
    full = isFull;
}

}  // namespace testsupport
