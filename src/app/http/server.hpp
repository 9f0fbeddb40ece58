#pragma once
// The socket server: one io_context and one acceptor, run by every io thread; handlers run
// inline on whichever thread picked the request up, routes marked blocking on a pool.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace zorv {
class Application;
}

namespace zorv::http {

struct ServerOptions {
    std::string host = "0.0.0.0";
    int port = 8000;
    int io_threads = 4;
    int blocking_threads = 4;
    size_t max_body_size = 64u * 1024 * 1024;
    int read_timeout_seconds = 30;
    int idle_timeout_seconds = 75;
    // Connections served at once; beyond it new ones get a short 503 and are closed.
    // 0: the open-file limit less a reserve for the database, files and logs.
    int max_connections = 0;
    // Called on SIGUSR1 when set (the benchmark suite asks for counters this way).
    std::function<void()> on_usr1;
};

// Raises the soft limit of open files to the hard one; answers the soft limit now in force.
long raise_open_file_limit();

class Server {
public:
    Server(Application& app, ServerOptions options);
    ~Server();
    // Binds the port (throws when it cannot), serves until stop() or SIGINT/SIGTERM.
    void run(const std::function<void()>& on_listening = {});
    void stop();
    int port() const;  // the bound port (useful with port 0)

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::http
