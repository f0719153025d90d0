// A tiny HTTP/1.1 server on 127.0.0.1 for tests: started by the test on a free port, one thread per
// connection, answers built by a handler, everything stopped and joined by the destructor.
//
//   sorvotest::LocalHttpServer server([](const sorvotest::HttpRequest& req) {
//     return sorvotest::reply(200, "{\"a\":1}");
//   });
//   platform::getJson(server.url("/feed.json"), 2);
//
// A reply can be delayed, sent with Content-Length, chunked or ended by closing, or never sent at all
// (the connection is held open until the client leaves or the server stops). The server counts accepted
// connections and finished or failed replies, so a test can see that nothing was contacted or that the
// client hung up before a reply was complete. Only ever binds 127.0.0.1; never reaches out anywhere.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvotest {

struct HttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;

    // The first header of that name (case-insensitive), or empty.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return {};
    }
};

struct HttpReply {
    enum class Framing { ContentLength, Chunked, Close };

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Framing framing = Framing::ContentLength;
    bool silent = false;                 // read the request, then never answer
    std::string raw;                     // when set, these bytes are sent instead of an HTTP answer
    std::chrono::milliseconds delay{0};  // wait this long before answering
};

inline HttpReply reply(int status, std::string body) {
    HttpReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

class LocalHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit LocalHttpServer(Handler handler) : handler_(std::move(handler)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 128) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            ::close(listener_);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(addr.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }

    ~LocalHttpServer() {
        stopping_ = true;
        if (acceptor_.joinable()) acceptor_.join();
        std::list<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& t : workers) t.join();
        ::close(listener_);
    }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    int connections() const { return connections_.load(); }
    int repliesSent() const { return sent_.load(); }
    int repliesFailed() const { return failed_.load(); }  // the client hung up before the reply was complete
    std::vector<HttpRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

    // Waits until n replies have ended (sent or failed), at most `limit`; true when they have.
    bool waitForReplies(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (sent_.load() + failed_.load() < n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void acceptLoop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++connections_;
            std::lock_guard<std::mutex> lock(mutex_);
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Waits for fd to be readable (or writable) while the server runs; false when stopping or on error.
    bool waitFd(int fd, short events) const {
        while (!stopping_) {
            pollfd p{fd, events, 0};
            const int r = ::poll(&p, 1, 20);
            if (r < 0) return false;
            if (r > 0) return true;
        }
        return false;
    }

    bool readRequest(int fd, HttpRequest& req) const {
        std::string data;
        char buf[4096];
        while (data.find("\r\n\r\n") == std::string::npos) {
            if (data.size() > 65536 || !waitFd(fd, POLLIN)) return false;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<std::size_t>(n));
        }
        const std::string head = data.substr(0, data.find("\r\n\r\n"));
        std::size_t lineEnd = head.find("\r\n");
        const std::string first = head.substr(0, lineEnd);
        const std::size_t s1 = first.find(' ');
        const std::size_t s2 = first.find(' ', s1 + 1);
        if (s1 == std::string::npos || s2 == std::string::npos) return false;
        req.method = first.substr(0, s1);
        req.target = first.substr(s1 + 1, s2 - s1 - 1);
        while (lineEnd != std::string::npos) {
            const std::size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line =
                head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(value.begin());
            req.headers.emplace_back(line.substr(0, colon), value);
        }
        return true;
    }

    bool sendAll(int fd, const char* p, std::size_t n) const {
        while (n > 0) {
            if (!waitFd(fd, POLLOUT)) return false;
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0) return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }

    static const char* reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 301:
                return "Moved Permanently";
            case 302:
                return "Found";
            case 404:
                return "Not Found";
            case 500:
                return "Internal Server Error";
            default:
                return "Status";
        }
    }

    void serve(int fd) {
        HttpRequest req;
        if (readRequest(fd, req)) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(req);
            }
            HttpReply reply = handler_(req);
            if (reply.silent) {
                // Hold the connection until the client leaves or the server stops.
                char buf[256];
                while (waitFd(fd, POLLIN) && ::recv(fd, buf, sizeof buf, 0) > 0) {
                }
            } else {
                const auto until = std::chrono::steady_clock::now() + reply.delay;
                while (!stopping_ && std::chrono::steady_clock::now() < until) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                (sendReply(fd, reply) ? sent_ : failed_)++;
            }
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    bool sendReply(int fd, const HttpReply& reply) const {
        if (!reply.raw.empty()) return sendAll(fd, reply.raw.data(), reply.raw.size());
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
        for (const auto& [key, value] : reply.headers) head += key + ": " + value + "\r\n";
        switch (reply.framing) {
            case HttpReply::Framing::ContentLength:
                head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
                break;
            case HttpReply::Framing::Chunked:
                head += "Transfer-Encoding: chunked\r\n";
                break;
            case HttpReply::Framing::Close:
                break;
        }
        head += "Connection: close\r\n\r\n";
        if (!sendAll(fd, head.data(), head.size())) return false;
        if (reply.framing != HttpReply::Framing::Chunked) return sendAll(fd, reply.body.data(), reply.body.size());
        constexpr std::size_t kChunk = 4096;
        for (std::size_t at = 0; at < reply.body.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, reply.body.size() - at);
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", n);
            if (!sendAll(fd, size, std::char_traits<char>::length(size)) || !sendAll(fd, reply.body.data() + at, n) ||
                !sendAll(fd, "\r\n", 2)) {
                return false;
            }
        }
        return sendAll(fd, "0\r\n\r\n", 5);
    }

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> sent_{0};
    std::atomic<int> failed_{0};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::list<std::thread> workers_;
    std::thread acceptor_;
};

// Proxies from the environment would send requests for 127.0.0.1 elsewhere; tests never use one.
inline void dropProxySettings() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

}  // namespace sorvotest
