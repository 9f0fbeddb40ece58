#pragma once
// A tiny HTTP server on 127.0.0.1 for tests that stand in for an outside service: it
// answers every request with the status and body set by the test and records the paths
// (and whole requests) it was asked for. It can also stay silent after reading a request
// (a service that hangs) or send a body of any size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zorv::testing {

class FakeHttpServer {
public:
    FakeHttpServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHttpServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mu_);
        status_ = status;
        body_ = std::move(body);
    }
    // A body of `size` bytes of "x" (a service that sends far too much).
    void answer_size(int status, size_t size) { answer(status, std::string(size, 'x')); }
    // Extra header lines ("Location: ...\r\n") sent with every answer.
    void headers(std::string lines) {
        std::lock_guard lock(mu_);
        headers_ = std::move(lines);
    }
    // Read each request, then send nothing until the client gives up.
    void hang(bool on) { hang_ = on; }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mu_);
        return paths_;
    }
    // Each request as received: request line, headers, blank line, body.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // The body of the last request.
    std::string last_body() const {
        std::lock_guard lock(mu_);
        if (requests_.empty()) return "";
        auto cut = requests_.back().find("\r\n\r\n");
        return cut == std::string::npos ? "" : requests_.back().substr(cut + 4);
    }

    // An address where nothing listens.
    static std::string closed_url() {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        ::close(fd);
        return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }

private:
    void serve() {
        while (!stopping_) {
            int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(client, buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<size_t>(n));
            }
            // The body, as long as Content-Length says.
            size_t head_end = request.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                size_t want = content_length(request.substr(0, head_end));
                while (request.size() - head_end - 4 < want) {
                    ssize_t n = ::read(client, buf, sizeof buf);
                    if (n <= 0) break;
                    request.append(buf, static_cast<size_t>(n));
                }
            }
            std::string response;
            {
                std::lock_guard lock(mu_);
                size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
                if (sp1 != std::string::npos && sp2 != std::string::npos) paths_.push_back(request.substr(sp1 + 1, sp2 - sp1 - 1));
                requests_.push_back(request);
                response = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body_.size()) + "\r\n" + headers_ + "Connection: close\r\n\r\n" + body_;
            }
            if (hang_) {
                // Until the client closes (or the server stops).
                while (!stopping_) {
                    pollfd p{client, POLLIN, 0};
                    if (::poll(&p, 1, 50) > 0 && ::read(client, buf, sizeof buf) <= 0) break;
                }
                ::close(client);
                continue;
            }
            for (size_t sent = 0; sent < response.size();) {
                ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;  // the client stopped reading
                sent += static_cast<size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            while (::read(client, buf, sizeof buf) > 0) {
            }
            ::close(client);
        }
    }

    static size_t content_length(const std::string& head) {
        std::string lower;
        for (char ch : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return static_cast<size_t>(std::strtoull(head.c_str() + at + 17, nullptr, 10));
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mu_;
    int status_ = 200;
    std::string body_ = "{}";
    std::vector<std::string> paths_;
    std::vector<std::string> requests_;
    std::string headers_;
    std::atomic<bool> hang_{false};
};

}  // namespace zorv::testing
