// velnar-test-listener PORT [ADDRESS...]
// Listens on PORT (0: a free port) at every ADDRESS (default 127.0.0.1), prints "listening PORT"
// once all sockets listen, and accepts and closes connections until it is killed. Tests copy it
// into a temporary home to play one of the system's own servers, or run it from the build folder
// to play a foreign program.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

int listen_on(const char* address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *v6;
  } else {
    return -1;
  }
  const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (storage.ss_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
  if (storage.ss_family == AF_INET)
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PORT [ADDRESS...]\n", argv[0]);
    return 2;
  }
  int port = std::atoi(argv[1]);
  std::vector<const char*> addresses(argv + 2, argv + argc);
  if (addresses.empty()) addresses.push_back("127.0.0.1");

  std::vector<pollfd> sockets;
  for (const char* address : addresses) {
    const int fd = listen_on(address, port);
    if (fd < 0) {
      std::fprintf(stderr, "cannot listen on %s:%d: %s\n", address, port, std::strerror(errno));
      return 3;
    }
    port = bound_port(fd);
    sockets.push_back(pollfd{fd, POLLIN, 0});
  }
  std::printf("listening %d\n", port);
  std::fflush(stdout);

  while (true) {
    if (poll(sockets.data(), sockets.size(), -1) < 0) continue;
    for (pollfd& socket : sockets) {
      if ((socket.revents & POLLIN) == 0) continue;
      const int connection = accept4(socket.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection >= 0) close(connection);
    }
  }
}
