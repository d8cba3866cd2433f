// The pass lock: one pass at a time even when the open and the lock of
// PASS.LCK are far apart, as on a loaded machine or a network drive.
#include "gateway/startup/pass_lock.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/gateway_tree.h"

namespace {

// While set, every sharing lock taken on a file named PASS.LCK waits first,
// which widens the window between a pass's open and its lock.
std::atomic<bool> g_slow_lock{false};

bool IsPassLock(int fd) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strstr(target, "PASS.LCK") != nullptr;
}

int RealFcntl(const char* name, int fd, int cmd, void* arg) {
  using Fn = int (*)(int, int, ...);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
  return real(fd, cmd, arg);
}

int SlowFcntl(const char* name, int fd, int cmd, void* arg) {
  if (cmd == F_OFD_SETLK && g_slow_lock.load() && IsPassLock(fd)) ::usleep(3000);
  return RealFcntl(name, fd, cmd, arg);
}

}  // namespace

// The DOS layer's lock calls come here before the C library's.
extern "C" int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return SlowFcntl("fcntl", fd, cmd, arg);
}
extern "C" int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return SlowFcntl("fcntl64", fd, cmd, arg);
}

namespace {

class PassLockTest : public GatewayTree {};

// Three passes take and let go of the lock over and over, each lock call
// delayed: never two hold it at once, and the file is gone at the end.
TEST_F(PassLockTest, NoTwoPassesAtOnceWhenTheLockIsSlow) {
  g_slow_lock = true;
  std::atomic<int> holders{0}, most{0}, taken{0};
  std::vector<std::thread> passes;
  for (int t = 0; t < 3; ++t) {
    passes.emplace_back([&] {
      for (int i = 0; i < 60; ++i) {
        gateway::startup::PassLock lock;
        if (TakePassLock(gateway_tree::kGatewayDir, &lock) != gateway::startup::kPassLockTaken) {
          ::usleep(500);
          continue;
        }
        const int now = ++holders;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++taken;
        ::usleep(1500);
        --holders;
        ReleasePassLock(&lock);
      }
    });
  }
  for (std::thread& pass : passes) pass.join();
  g_slow_lock = false;
  EXPECT_EQ(most.load(), 1) << "two passes held the lock at once";
  EXPECT_GT(taken.load(), 10);
  EXPECT_FALSE(Exists(Gw("PUBLIC/PASS.LCK")));
}

// A pass held off by another says so; once the holder lets go it takes
// the lock on a file of that name.
TEST_F(PassLockTest, HeldThenTaken) {
  gateway::startup::PassLock first, second;
  ASSERT_EQ(TakePassLock(gateway_tree::kGatewayDir, &first), gateway::startup::kPassLockTaken);
  EXPECT_EQ(TakePassLock(gateway_tree::kGatewayDir, &second), gateway::startup::kPassLockHeld);
  ReleasePassLock(&first);
  ASSERT_EQ(TakePassLock(gateway_tree::kGatewayDir, &second), gateway::startup::kPassLockTaken);
  bool same = false;
  EXPECT_EQ(dos::IsNamedFile(second.handle, second.path.c_str(), &same), dos::kOk);
  EXPECT_TRUE(same);
  ReleasePassLock(&second);
}

}  // namespace
