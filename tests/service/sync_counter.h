// A test's view of the store's flushes: an SQLite file layer over the
// platform's own that counts each flush (xSync) of any file it opened, and
// can make writes fail, so that a test sees how many commits reached the
// disk and what a failed commit leaves.  Installed as the default for the
// process while the object lives (one at a time); connections opened before
// keep theirs.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace testing_sync {

class SyncCounter {
 public:
  SyncCounter() {
    Layer& l = layer();
    if (l.real == nullptr) {
      l.real = sqlite3_vfs_find(nullptr);
      l.vfs = *l.real;
      l.vfs.zName = "pnmci-sync-counter";
      l.vfs.szOsFile = int(sizeof(File)) + l.real->szOsFile;
      l.vfs.xOpen = Open;
    }
    l.current = this;
    sqlite3_vfs_register(&l.vfs, 1);
  }
  // Files opened through the layer stay usable (its state is never freed);
  // they are counted no more.
  ~SyncCounter() {
    Layer& l = layer();
    sqlite3_vfs_register(l.real, 1);
    l.current = nullptr;
  }
  SyncCounter(const SyncCounter&) = delete;
  SyncCounter& operator=(const SyncCounter&) = delete;

  long syncs() const { return syncs_.load(); }
  // While set, every write of a file opened through this layer fails.
  void FailWrites(bool fail) { fail_writes_ = fail; }

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  struct Layer {
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    std::once_flag once;
    sqlite3_io_methods methods{};
    std::atomic<SyncCounter*> current{nullptr};
  };

  static Layer& layer() {
    static Layer l;
    return l;
  }
  static sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

  static int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags,
                  int* out_flags) {
    Layer& l = layer();
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    std::memset(file->real, 0, size_t(l.real->szOsFile));
    int rc = l.real->xOpen(l.real, name, file->real, flags, out_flags);
    if (file->real->pMethods == nullptr) {
      f->pMethods = nullptr;
      return rc;
    }
    std::call_once(l.once, [&] { MakeMethods(*file->real->pMethods, l.methods); });
    f->pMethods = &l.methods;
    return rc;
  }

  // The platform's routines, each called with the inner file (which SQLite
  // never sees); writes may fail and flushes are counted.
  static void MakeMethods(const sqlite3_io_methods& real, sqlite3_io_methods& m) {
    m = real;
    m.xClose = [](sqlite3_file* x) { return Real(x)->pMethods->xClose(Real(x)); };
    m.xWrite = [](sqlite3_file* x, const void* data, int n, sqlite3_int64 offset) {
      SyncCounter* me = layer().current.load();
      if (me && me->fail_writes_) return SQLITE_IOERR_WRITE;
      return Real(x)->pMethods->xWrite(Real(x), data, n, offset);
    };
    m.xSync = [](sqlite3_file* x, int fl) {
      if (SyncCounter* me = layer().current.load()) ++me->syncs_;
      return Real(x)->pMethods->xSync(Real(x), fl);
    };
    m.xRead = [](sqlite3_file* x, void* b, int n, sqlite3_int64 o) {
      return Real(x)->pMethods->xRead(Real(x), b, n, o);
    };
    m.xTruncate = [](sqlite3_file* x, sqlite3_int64 n) {
      return Real(x)->pMethods->xTruncate(Real(x), n);
    };
    m.xFileSize = [](sqlite3_file* x, sqlite3_int64* n) {
      return Real(x)->pMethods->xFileSize(Real(x), n);
    };
    m.xLock = [](sqlite3_file* x, int k) { return Real(x)->pMethods->xLock(Real(x), k); };
    m.xUnlock = [](sqlite3_file* x, int k) { return Real(x)->pMethods->xUnlock(Real(x), k); };
    m.xCheckReservedLock = [](sqlite3_file* x, int* r) {
      return Real(x)->pMethods->xCheckReservedLock(Real(x), r);
    };
    m.xFileControl = [](sqlite3_file* x, int op, void* a) {
      return Real(x)->pMethods->xFileControl(Real(x), op, a);
    };
    m.xSectorSize = [](sqlite3_file* x) { return Real(x)->pMethods->xSectorSize(Real(x)); };
    m.xDeviceCharacteristics = [](sqlite3_file* x) {
      return Real(x)->pMethods->xDeviceCharacteristics(Real(x));
    };
    if (m.iVersion >= 2) {
      m.xShmMap = [](sqlite3_file* x, int p, int s, int e, void volatile** r) {
        return Real(x)->pMethods->xShmMap(Real(x), p, s, e, r);
      };
      m.xShmLock = [](sqlite3_file* x, int o, int n, int fl) {
        return Real(x)->pMethods->xShmLock(Real(x), o, n, fl);
      };
      m.xShmBarrier = [](sqlite3_file* x) { Real(x)->pMethods->xShmBarrier(Real(x)); };
      m.xShmUnmap = [](sqlite3_file* x, int d) { return Real(x)->pMethods->xShmUnmap(Real(x), d); };
    }
    if (m.iVersion >= 3) {
      m.xFetch = [](sqlite3_file* x, sqlite3_int64 o, int n, void** p) {
        return Real(x)->pMethods->xFetch(Real(x), o, n, p);
      };
      m.xUnfetch = [](sqlite3_file* x, sqlite3_int64 o, void* p) {
        return Real(x)->pMethods->xUnfetch(Real(x), o, p);
      };
    }
  }

  std::atomic<long> syncs_{0};
  std::atomic<bool> fail_writes_{false};
};

}  // namespace testing_sync
