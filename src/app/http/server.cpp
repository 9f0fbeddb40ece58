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

#include <array>
#include <csignal>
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
    bool has_type = false;
    for (const auto& h : res.headers.all()) {
        out.insert(h.name, h.value);
        if (h.name.size() == 12 && (h.name == "Content-Type" || h.name == "content-type")) has_type = true;
    }
    (void)has_type;
    size_t length = res.body.size();
    out.body() = std::move(res.body);
    out.keep_alive(keep_alive);
    out.content_length(length);
    if (head) out.body().clear();
    return out;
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

asio::awaitable<void> session(Server::Impl* impl, tcp::socket socket) {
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
        stream.expires_after(std::chrono::seconds(impl->opt.idle_timeout_seconds));
        co_await bhttp::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        bool too_large = ec == bhttp::error::body_limit;
        if (ec && !too_large) break;
        stream.expires_after(std::chrono::seconds(impl->opt.read_timeout_seconds));
        if (too_large || (parser.content_length() && *parser.content_length() > impl->opt.max_body_size)) {
            too_large = true;
        } else {
            co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
            if (ec == bhttp::error::body_limit) too_large = true;
            else if (ec) break;
        }
        if (too_large) {
            bhttp::response<bhttp::string_body> res{bhttp::status::payload_too_large, 11};
            res.set(bhttp::field::content_type, "application/json");
            res.body() = R"({"detail":"Requisição muito grande"})";
            res.keep_alive(false);
            res.prepare_payload();
            co_await bhttp::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
            // Read what the client is still sending before closing, or the kernel resets
            // the connection and the client never sees the answer.
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            stream.expires_after(std::chrono::seconds(2));
            std::array<char, 16384> sink;
            size_t drained = 0;
            while (drained < impl->opt.max_body_size + (1u << 20)) {
                size_t n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
                if (ec) break;
                drained += n;
            }
            co_return;
        }
        auto& raw = parser.get();
        unsigned version = raw.version();
        bool keep_alive = raw.keep_alive();
        bool head = raw.method() == bhttp::verb::head;
        Request req = to_request(parser.release(), client);
        Response res;
        if (impl->app.is_blocking(req)) {
            res = co_await handle_on_pool(impl, std::move(req));
        } else {
            res = impl->app.handle(std::move(req));
        }
        auto out = to_beast(std::move(res), version, keep_alive && !impl->stopping, head);
        stream.expires_after(std::chrono::seconds(impl->opt.read_timeout_seconds));
        co_await bhttp::async_write(stream, out, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keep_alive) break;
    }
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
}

asio::awaitable<void> accept_loop(Server::Impl* impl, tcp::acceptor* acceptor) {
    while (true) {
        boost::system::error_code ec;
        tcp::socket socket = co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
            continue;
        }
        auto ex = socket.get_executor();
        asio::co_spawn(ex, session(impl, std::move(socket)), asio::detached);
    }
}

}  // namespace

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
