// bench/gateway/bench_measure: what the gateway phase benchmarks measure a run
// with: its wall time, and its peak resident memory in a child process of its
// own (so that one measurement does not inherit the peak of another).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace bench {

// Wall time of one run, in seconds.
inline double Seconds(void (*run)()) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs `run` in a child process; its peak resident set in KB, or -1 when the
// child cannot be started or fails.
inline long PeakKbInChild(void (*run)()) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    run();
    std::_Exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

}  // namespace bench
