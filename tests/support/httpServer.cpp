// tests/support/httpServer.cpp: the loopback HTTP server of the fetch tests.
#include "support/httpServer.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qmcp::test {
namespace {

const char* reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::optional<httpRequest> parseHead(std::string_view head) {
  httpRequest req;
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = eol + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view h = head.substr(pos, end - pos);
    pos = end + 2;
    if (h.empty()) break;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  return req;
}

}  // namespace

httpServer::httpServer() {
  listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listenFd, 16) != 0)
    throw std::runtime_error("bind failed");
  socklen_t len = sizeof addr;
  ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
  boundPort = ntohs(addr.sin_port);
  acceptor = std::thread([this] { acceptLoop(); });
}

httpServer::~httpServer() {
  std::vector<std::thread> joining;
  {
    std::lock_guard hold(mu);
    stopping = true;
    for (int fd : open) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listenFd, SHUT_RDWR);  // wakes accept()
  acceptor.join();
  {
    std::lock_guard hold(mu);
    joining.swap(workers);
  }
  for (auto& t : joining) t.join();
  ::close(listenFd);
}

void httpServer::on(std::string target, httpAnswer answer) {
  std::lock_guard hold(mu);
  answers[std::move(target)] = std::move(answer);
}

std::string httpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(target);
}

std::vector<httpRequest> httpServer::requests() const {
  std::lock_guard hold(mu);
  return seen;
}

void httpServer::acceptLoop() {
  for (;;) {
    int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard hold(mu);
    if (stopping) {
      ::close(fd);
      return;
    }
    open.push_back(fd);
    workers.emplace_back([this, fd] { serve(fd); });
  }
}

void httpServer::serve(int fd) {
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buf, static_cast<std::size_t>(n));
  }
  auto req = parseHead(head);
  httpAnswer answer{.status = 404};
  if (req) {
    std::lock_guard hold(mu);
    seen.push_back(*req);
    if (auto it = answers.find(req->target); it != answers.end()) answer = it->second;
  }
  if (req && answer.silent) {
    // Holds the connection without a word until the client or the server gives up.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  } else if (req) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    out += "Content-Length: " + std::to_string(answer.declaredLength.value_or(answer.body.size())) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += answer.body;
    sendAll(fd, out);
  }
  {
    std::lock_guard hold(mu);
    open.erase(std::remove(open.begin(), open.end(), fd), open.end());
  }
  ::close(fd);
}

}  // namespace qmcp::test
