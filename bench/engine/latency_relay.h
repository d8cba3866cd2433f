// bench/engine/latency_relay: a relay between the engine and the service that
// holds every byte for a fixed time in each direction, so that a benchmark
// call sees the round trips of a distant network instead of loopback's.
//
// StartLatencyRelay forks a process that listens on 127.0.0.1 (a port of the
// kernel's choice) and, for each connection it accepts, connects to
// 127.0.0.1:service_port and passes the bytes both ways, each chunk delay_ms
// after it was read.  It returns the relay's port, or 0 when it could not be
// started; *pid receives the process, which the caller kills (SIGKILL) when
// done.  The relay is a process of its own so that it counts in no thread of
// the benchmark.  Call it before any thread is started.  A crash of the relay
// ends the call it carries, as a cut line would.
#pragma once

#include <sys/types.h>

int StartLatencyRelay(int service_port, int delay_ms, pid_t* pid);
