#include <utility>  // before Asio: awaitable.hpp uses std::exchange

#include "app/http/server.hpp"

#include <boost/asio.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.hpp"
#include "app/settings.hpp"

namespace zorv::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct Server::Impl {
    Application& app;
    ServerOptions opt;
    // Open connections; before the context, whose destruction ends the sessions it still holds.
    std::atomic<int> connections{0};
    int max_connections = 1;
    std::unique_ptr<asio::io_context> context;
    std::unique_ptr<asio::thread_pool> pool;
    std::atomic<int> bound_port{0};
    std::atomic<bool> stopping{false};

    Impl(Application& a, ServerOptions o) : app(a), opt(std::move(o)) {}
};

namespace {

Request to_request(bhttp::request<bhttp::string_body>&& in, const std::string& client) {
    Request r;
    r.method = std::string(in.method_string());
    r.set_target(std::string_view(in.target().data(), in.target().size()));
    for (const auto& f : in) r.headers.add(std::string(f.name_string()), std::string(f.value()));
    r.body = std::move(in.body());
    r.client = client;
    return r;
}

bhttp::response<bhttp::string_body> to_beast(Response&& res, unsigned version, bool keep_alive, bool head) {
    bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
    for (const auto& h : res.headers.all()) out.insert(h.name, h.value);
    size_t length = res.body.size();
    out.body() = std::move(res.body);
    out.keep_alive(keep_alive);
    out.content_length(length);
    if (head) out.body().clear();
    return out;
}

struct Refusal {
    bhttp::status status;
    const char* detail;
};

constexpr Refusal too_large{bhttp::status::payload_too_large, "Requisição muito grande"};
constexpr Refusal malformed{bhttp::status::bad_request, "Requisição malformada"};

// The answer to a request the parser gave up on, or none when there is no one to answer
// (the client left, the time-out closed the connection).
std::optional<Refusal> refusal_for(const boost::system::error_code& ec,
                                   const bhttp::request_parser<bhttp::string_body>& parser) {
    if (ec == bhttp::error::body_limit) return too_large;
    if (ec == bhttp::error::header_limit) {
        // The parser fills in the target once the request line is complete.
        if (parser.get().target().empty()) return Refusal{bhttp::status::uri_too_long, "Endereço da requisição muito longo"};
        return Refusal{bhttp::status::request_header_fields_too_large, "Cabeçalhos da requisição muito grandes"};
    }
    if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return std::nullopt;
    if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message || ec == bhttp::error::need_more ||
        ec == bhttp::error::need_buffer)
        return std::nullopt;
    return malformed;
}

// Framing the parser accepts but that two readers of one message could split differently:
// Content-Length repeated (even with one value) or given as a list, or a Transfer-Encoding
// whose last coding is not chunked.
bool ambiguous_framing(const bhttp::request_parser<bhttp::string_body>& parser) {
    const auto& h = parser.get();
    size_t lengths = h.count(bhttp::field::content_length);
    if (lengths > 1) return true;
    if (lengths == 1 && h[bhttp::field::content_length].find(',') != std::string_view::npos) return true;
    return h.count(bhttp::field::transfer_encoding) > 0 && !parser.chunked();
}

// Answers a refused request and closes the connection. What the client is still sending is
// read for a short while first, or the kernel resets the connection and the client never
// sees the answer.
asio::awaitable<void> refuse(Server::Impl* impl, beast::tcp_stream& stream, Refusal refusal) {
    boost::system::error_code ec;
    bhttp::response<bhttp::string_body> res{refusal.status, 11};
    res.set(bhttp::field::content_type, "application/json");
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::string(R"({"detail":")") + refusal.detail + "\"}";
    res.keep_alive(false);
    res.prepare_payload();
    stream.expires_after(std::chrono::seconds(impl->opt.read_timeout_seconds));
    co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16384> sink;
    size_t drained = 0;
    while (drained < impl->opt.max_body_size + (1u << 20)) {
        size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
        drained += n;
    }
}

// Runs the application on the blocking pool and resumes on the connection's executor.
asio::awaitable<Response> handle_on_pool(Server::Impl* impl, Request req) {
    auto ex = co_await asio::this_coro::executor;
    auto initiation = [impl, ex](auto handler, Request r) {
        auto work = [impl, ex, handler = std::move(handler), r = std::move(r)]() mutable {
            Response res = impl->app.handle(std::move(r));
            auto resume = [handler = std::move(handler), res = std::move(res)]() mutable { handler(std::move(res)); };
            asio::post(ex, std::move(resume));
        };
        asio::post(*impl->pool, std::move(work));
    };
    Response res = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Response)>(
        std::move(initiation), asio::use_awaitable, std::move(req));
    co_return res;
}

struct ConnectionSlot {
    std::atomic<int>& open;
    ~ConnectionSlot() { open.fetch_sub(1); }
};

// One connection, on a strand of its own: its reads, writes, time-outs and close never run
// on two io threads at once.
asio::awaitable<void> session(Server::Impl* impl, tcp::socket socket) {
    ConnectionSlot slot{impl->connections};
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    std::string client;
    {
        auto ep = stream.socket().remote_endpoint(ec);
        if (!ec) client = ep.address().to_string();
        ec = {};
    }
    stream.socket().set_option(tcp::no_delay(true), ec);
    ec = {};
    while (!impl->stopping) {
        bhttp::request_parser<bhttp::string_body> parser;
        parser.body_limit(impl->opt.max_body_size);
        parser.header_limit(64 * 1024);
        if (buffer.size() == 0) {
            // Until a request starts, the connection may stay idle for the idle time-out.
            stream.expires_after(std::chrono::seconds(impl->opt.idle_timeout_seconds));
            auto space = buffer.prepare(16384);
            size_t n = co_await stream.async_read_some(space, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            buffer.commit(n);
        }
        // From its first byte, the whole header has the read time-out: the deadline holds
        // across every read of it, however slowly its lines come.
        stream.expires_after(std::chrono::seconds(impl->opt.read_timeout_seconds));
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        std::optional<Refusal> refusal;
        if (ec) {
            refusal = refusal_for(ec, parser);
            if (!refusal) break;
        } else if (ambiguous_framing(parser)) {
            refusal = malformed;
        } else if (parser.content_length() && *parser.content_length() > impl->opt.max_body_size) {
            refusal = too_large;
        } else {
            stream.expires_after(std::chrono::seconds(impl->opt.read_timeout_seconds));
            co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) {
                refusal = refusal_for(ec, parser);
                if (!refusal) break;
            }
        }
        if (refusal) {
            co_await refuse(impl, stream, *refusal);
            co_return;
        }
        auto& raw = parser.get();
        unsigned version = raw.version();
        bool keep_alive = raw.keep_alive();
        bool head = raw.method() == bhttp::verb::head;
        Request req = to_request(parser.release(), client);
        std::string target = req.target;
        Response res;
        if (impl->app.is_blocking(req)) {
            res = co_await handle_on_pool(impl, std::move(req));
        } else {
            res = impl->app.handle(std::move(req));
        }
        if (auto bad = refuse_unwritable_headers(res))
            console("⚠️ Resposta com cabeçalho inválido (" + *bad + ") substituída por erro 500 em " + target);
        auto out = to_beast(std::move(res), version, keep_alive && !impl->stopping, head);
        stream.expires_after(std::chrono::seconds(impl->opt.read_timeout_seconds));
        co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keep_alive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

// Past the connection limit: a short 503 written straight to the new socket (it fits the
// empty send buffer, so nothing waits), then closed. What already arrived of the request is
// read first so that the close sends the answer and a FIN, not a reset.
void refuse_busy(tcp::socket& socket) {
    static constexpr std::string_view answer =
        "HTTP/1.1 503 Service Unavailable\r\n"
        "Content-Type: application/json\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Retry-After: 1\r\n"
        "Connection: close\r\n"
        "Content-Length: 59\r\n"
        "\r\n"
        R"({"detail":"Servidor ocupado, tente novamente em instantes"})";
    static_assert(answer.size() - answer.find("\r\n\r\n") - 4 == 59);
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    std::array<char, 16384> sink;
    for (int i = 0; i < 4 && !ec; ++i) socket.read_some(asio::buffer(sink), ec);
    ec = {};
    asio::write(socket, asio::buffer(answer.data(), answer.size()), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

// Errors of accept that a retry cannot cure at once: out of descriptors or kernel memory.
bool out_of_resources(const boost::system::error_code& ec) {
    if (ec.category() != boost::system::system_category()) return false;
    int e = ec.value();
    return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

asio::awaitable<void> accept_loop(Server::Impl* impl, tcp::acceptor* acceptor) {
    asio::steady_timer backoff(acceptor->get_executor());
    bool exhausted = false;
    while (true) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor->async_accept(asio::make_strand(*impl->context),
                                                             asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            if (out_of_resources(ec)) {
                // The listening socket stays readable while the backlog waits: retrying at
                // once would spin. Wait for connections to close.
                if (!exhausted) console("⚠️ Sem descritores de arquivo livres; novas conexões aguardam: " + ec.message());
                exhausted = true;
                backoff.expires_after(std::chrono::milliseconds(100));
                co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            continue;
        }
        exhausted = false;
        if (impl->connections.load() >= impl->max_connections) {
            refuse_busy(socket);
            continue;
        }
        impl->connections.fetch_add(1);
        auto ex = socket.get_executor();
        asio::co_spawn(ex, session(impl, std::move(socket)), asio::detached);
    }
}

// Descriptors kept back from connections: the database pool, uploaded files, logs, and the
// reactor's own.
int connection_limit(long open_files) {
    long reserve = std::min<long>(256, open_files / 4);
    return static_cast<int>(std::clamp<long>(open_files - reserve, 1, 1 << 24));
}

}  // namespace

long raise_open_file_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit want = lim;
        want.rlim_cur = lim.rlim_max;
        // An unlimited hard limit is not a valid soft one for descriptors; the kernel's
        // ceiling (fs.nr_open) is 1 << 20 unless raised.
        if (want.rlim_cur == RLIM_INFINITY) want.rlim_cur = 1 << 20;
        if (setrlimit(RLIMIT_NOFILE, &want) == 0) lim = want;
    }
    return lim.rlim_cur == RLIM_INFINITY ? (1 << 20) : static_cast<long>(lim.rlim_cur);
}

Server::Server(Application& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, std::move(options))) {}
Server::~Server() = default;

int Server::port() const { return impl_->bound_port; }

void Server::stop() {
    impl_->stopping = true;
    if (impl_->context) impl_->context->stop();
}

void Server::run(const std::function<void()>& on_listening) {
    auto& impl = *impl_;
    int n = std::max(1, impl.opt.io_threads);
    if (impl.opt.max_connections > 0) {
        impl.max_connections = impl.opt.max_connections;
    } else {
        rlimit lim{};
        long open_files = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                              ? static_cast<long>(lim.rlim_cur) : (1 << 20);
        impl.max_connections = connection_limit(open_files);
    }
    impl.pool = std::make_unique<asio::thread_pool>(static_cast<size_t>(std::max(1, impl.opt.blocking_threads)));
    // One io_context run by every io thread: a connection's next request goes to whichever
    // thread is free, so a thread busy with a large answer holds up no other connection.
    impl.context = std::make_unique<asio::io_context>(n);
    tcp::endpoint endpoint(asio::ip::make_address(impl.opt.host), static_cast<unsigned short>(impl.opt.port));
    tcp::acceptor acceptor(*impl.context);
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    impl.bound_port = acceptor.local_endpoint().port();
    asio::co_spawn(*impl.context, accept_loop(&impl, &acceptor), asio::detached);

    // Signals are handled on a context of their own.
    asio::io_context signal_ctx(1);
    asio::signal_set signals(signal_ctx, SIGINT, SIGTERM);
    if (impl.opt.on_usr1) signals.add(SIGUSR1);
    std::function<void()> wait_signal = [&] {
        signals.async_wait([&](const boost::system::error_code& ec, int number) {
            if (ec) return;
            if (number == SIGUSR1) {
                impl.opt.on_usr1();
                wait_signal();
            } else {
                stop();
            }
        });
    };
    wait_signal();
    std::thread signal_thread([&] { signal_ctx.run(); });

    if (on_listening) on_listening();
    std::vector<std::thread> threads;
    for (int i = 1; i < n; ++i) threads.emplace_back([&] { impl.context->run(); });
    impl.context->run();
    for (auto& t : threads) t.join();
    signals.cancel();
    signal_ctx.stop();
    signal_thread.join();
    boost::system::error_code ec;
    acceptor.close(ec);
    impl.pool->join();
}

}  // namespace zorv::http
