// tests/support/httpServer.cpp: the loopback HTTP server of the fetch tests.
#include "support/httpServer.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/sockets.hpp"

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

using tcp = boost::asio::ip::tcp;

// No limit a test would meet: the client gives up first, or the server shuts it.
platform::clock::time_point never() { return platform::clock::now() + std::chrono::hours(1); }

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

httpServer::httpServer() : listener(io) {
  boost::system::error_code ec;
  const tcp::endpoint at(boost::asio::ip::address_v4::loopback(), 0);
  listener.open(at.protocol(), ec);
  if (!ec) listener.bind(at, ec);
  if (!ec) listener.listen(16, ec);
  if (ec) throw std::runtime_error("httpServer cannot listen: " + ec.message());
  boundPort = listener.local_endpoint().port();
  acceptor = std::thread([this] { acceptLoop(); });
}

httpServer::~httpServer() {
  std::vector<std::thread> joining;
  {
    std::lock_guard hold(mu);
    stopping = true;
    for (auto& [id, s] : open) platform::shutBoth(s->native_handle());
  }
  platform::shutBoth(listener.native_handle());  // wakes accept()
  acceptor.join();
  {
    std::lock_guard hold(mu);
    joining.swap(workers);
  }
  for (auto& t : joining) t.join();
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
  for (std::uint64_t id = 1;; ++id) {
    auto s = std::make_shared<tcp::socket>(io);
    boost::system::error_code ec;
    listener.accept(*s, ec);
    std::lock_guard hold(mu);
    if (stopping || ec) return;
    open.emplace(id, s);
    workers.emplace_back([this, id, s] { serve(id, *s); });
  }
}

void httpServer::serve(std::uint64_t id, tcp::socket& s) {
  const auto fd = s.native_handle();
  std::string head;
  char buf[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    auto n = platform::receive(fd, buf, std::nullopt);
    if (!n) break;
    head.append(buf, *n);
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
    while (platform::receive(fd, buf, std::nullopt)) {
    }
  } else if (req) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
    const std::string length = answer.declaredLength.value_or(std::to_string(answer.body.size() + answer.generated));
    if (!length.empty()) out += "Content-Length: " + length + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += answer.body;
    std::string_view whole = out;
    bool sent = platform::sendAll(fd, std::span(&whole, 1), never()).has_value();
    const std::string filler(64 << 10, 'x');
    for (std::uint64_t left = answer.generated; sent && left > 0;) {
      std::string_view piece = std::string_view(filler).substr(0, std::min<std::uint64_t>(left, filler.size()));
      sent = platform::sendAll(fd, std::span(&piece, 1), never()).has_value();
      left -= piece.size();
    }
  }
  std::lock_guard hold(mu);
  open.erase(id);  // the socket closes with the last holder, this thread's or the map's
}

}  // namespace qmcp::test
