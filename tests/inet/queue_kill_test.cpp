// The Internet engine's queue of deferred mail killed at each of its file
// operations in turn (each operation the handoff's fault table sees: the
// creations, writes, commits, renames, removals and folder flushes of
// adding, rewriting and removing an entry and of reading the queue).  A
// child process lives one message's life through the queue: the message is
// taken into the queue and its envelope then deleted (as the gateway does
// once it is answered), the entry is tried and rewritten (still refused),
// then delivered and removed; SIGKILL comes at the nth operation (the
// gateway's deletion of the envelope counts as one).  Then the
// same life runs to its end, as the calls that follow would.  Afterwards the
// message was delivered once (twice only where the kill fell between the
// delivery and the removal of its state, as for any SMTP client), the
// envelope is gone, and the queue's folder is empty.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "handoff/host_files.h"
#include "harness.h"
#include "inet/defer_queue.h"

namespace {

int g_kill_at = 0;  // the operation that kills the process (0: none)
int g_ops = 0;

int KillAt(handoff::HostOp, const std::string&) {
  if (++g_ops == g_kill_at) raise(SIGKILL);
  return 0;
}

struct Paths {
  std::string queue, envelope, message, deliveries;
};

// Appends a line to the record of deliveries, on disk before it returns:
// the mail server took the message.
void Delivered(const Paths& p, const std::string& name) {
  int fd = open(p.deliveries.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
  const std::string line = name + "\n";
  if (fd < 0 || write(fd, line.data(), line.size()) != ssize_t(line.size()) || fsync(fd) != 0) _exit(3);
  close(fd);
}

// One message's life through the queue, from wherever a crash left it.
void Life(const Paths& p) {
  struct stat st {};
  std::vector<inet::QueueEntry> entries;
  if (inet::QueueLoad(p.queue, entries) != 0) _exit(4);
  if (stat(p.envelope.c_str(), &st) == 0) {
    // The call is given the envelope: known by its key, or taken anew.
    const std::string key = inet::EnvelopeKey(int64_t(st.st_mtime), int64_t(st.st_size), "K1");
    if (!inet::QueueTaken(p.queue, key)) {
      inet::QueueEntry entry;
      entry.envelope_host = p.envelope;
      entry.envelope_key = key;
      entry.envelope_id = "K1";
      entry.recipients = {"later@people.test"};
      entry.attempts = 1;
      int fd = open(p.message.c_str(), O_RDONLY);
      const int added = inet::QueueAdd(p.queue, fd, int64_t(lseek(fd, 0, SEEK_END)), entry);
      close(fd);
      if (added != 0) _exit(5);
    }
    // Answered taken: the gateway deletes the envelope, a file operation
    // of its own where a kill may fall as well.
    handoff::HostFault(handoff::HostOp::kRemove, p.envelope);
    unlink(p.envelope.c_str());
  }
  // A call: still refused for now.
  if (inet::QueueLoad(p.queue, entries) != 0) _exit(4);
  for (inet::QueueEntry& e : entries) {
    if (e.attempts >= 2) continue;
    e.attempts = 2;
    if (inet::QueueUpdate(p.queue, e) != 0) _exit(6);
  }
  // The next call: delivered.
  if (inet::QueueLoad(p.queue, entries) != 0) _exit(4);
  for (const inet::QueueEntry& e : entries) {
    Delivered(p, e.name);
    if (inet::QueueRemove(p.queue, e) != 0) _exit(7);
  }
}

// Runs the life in a child, killed at operation kill_at (0: never); true
// when the kill fell.
bool RunChild(const Paths& p, int kill_at) {
  pid_t pid = fork();
  if (pid == 0) {
    g_kill_at = kill_at;
    g_ops = 0;
    handoff::SetHostFaultForTests(KillAt);
    Life(p);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) ADD_FAILURE() << "the life ended with " << WEXITSTATUS(status);
  return WIFSIGNALED(status);
}

TEST(InetQueue, KilledAtEachFileOperationTheMessageIsDeliveredOnce) {
  harness::TempDir dir;
  const Paths p{dir / "INETQ", dir / "0000000A.ENV", dir / "composed.eml", dir / "deliveries"};
  ASSERT_TRUE(harness::WriteFile(p.message, "From: x@gwa.test\r\nTo: later@people.test\r\n\r\nHello\r\n"));
  int points = 0, twice = 0;
  for (int n = 1; n < 500; ++n) {
    ASSERT_TRUE(harness::WriteFile(p.envelope, "To: LATER\r\n MBX: later@people.test\r\nFrom: JSMITH\r\n"));
    std::filesystem::remove_all(p.queue);
    std::filesystem::remove(p.deliveries);
    const bool fell = RunChild(p, n);
    RunChild(p, 0);
    std::vector<std::string> lines;
    std::string recorded = harness::ReadFile(p.deliveries);
    for (size_t at = 0; (at = recorded.find('\n')) != std::string::npos; recorded.erase(0, at + 1))
      lines.push_back(recorded.substr(0, at));
    EXPECT_GE(lines.size(), 1u) << "lost at operation " << n;
    EXPECT_LE(lines.size(), 2u) << "operation " << n;
    if (lines.size() == 2) {
      ++twice;
      EXPECT_EQ(lines[0], lines[1]) << "two entries for one envelope at operation " << n;
    }
    EXPECT_FALSE(harness::Exists(p.envelope)) << n;
    EXPECT_TRUE(harness::ListDir(p.queue).empty()) << "left in the queue at operation " << n;
    if (!fell) break;
    ++points;
  }
  std::printf("%d kill points, %d of them between a delivery and the removal of its state\n", points, twice);
  EXPECT_GT(points, 10);
  // Only the kill at the removal of the delivered entry's state sends it again.
  EXPECT_EQ(twice, 1);
}

}  // namespace
