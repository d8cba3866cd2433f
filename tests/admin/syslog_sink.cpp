// syslog_sink SOCKET: a stand-in for the syslog daemon in tests.  Binds a
// datagram socket at SOCKET and writes every message it receives, as it
// came ("<priority>... text"), one per line to standard output, flushed.
// Ends on SIGTERM or after 60 seconds without a message.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <poll.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: syslog_sink SOCKET\n");
    return 2;
  }
  int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || std::strlen(argv[1]) >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, argv[1]);
  unlink(argv[1]);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::perror("bind");
    return 1;
  }
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return 0;
    ssize_t n = recv(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) continue;
    buffer[n] = '\0';
    std::printf("%s\n", buffer);
    std::fflush(stdout);
  }
}
