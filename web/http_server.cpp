// SPDX-License-Identifier: GPL-3.0-or-later
// The web server module: cpp-httplib behind the table of web/web_module.h.
#include "web/web_module.h"

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace {

// [bytes] the largest request body taken: the server only reads, so none is needed.
constexpr size_t kMaxBody = 1024;
// Threads for the requests: every watching browser holds one for its stream.
constexpr size_t kThreads = 80;
// [ms] a stream's longest silence: a comment then keeps proxies and browsers from closing it.
constexpr int kKeepAliveMs = 10000;

struct Document {
    std::string type;
    std::shared_ptr<const std::string> body;
};

}  // namespace

struct WebServer {
    httplib::Server http;
    std::thread thread;
    int port = 0;
    // Also guards feeds and stopped. port needs no lock, as it is set before the thread starts and
    // not changed afterwards.
    std::mutex lock;                          // guards documents
    std::map<std::string, Document> documents;  // path -> what it serves
    std::map<std::string, ColumnFeed*> feeds;  // path -> the event stream it serves
    bool stopped = false;
};

namespace {

void refuse(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// Both callbacks hold the client, so it outlives its removal from the feed. The feed is held by
// reference only. The library calls the provider again and again, and each call waits for one
// batch of messages; these go out as they are, so they must already be complete event-stream text.
void stream(ColumnFeed& feed, httplib::Response& res) {
    std::shared_ptr<FeedClient> client = join_feed(feed);
    if (!client) return refuse(res, 503, "too many browsers at once");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&feed, client](size_t, httplib::DataSink& sink) {
            std::vector<FeedMessage> messages = next_messages(feed, *client, kKeepAliveMs);
            // An empty result can mean a timeout or a closed feed. This flag tells them apart:
            // returning false ends the stream, a timeout only sends the comment.
            if (client->closed) return false;
            if (messages.empty()) {
                static const char ping[] = ": still here\n\n";
                return sink.write(ping, sizeof ping - 1);
            }
            std::string out;
            for (const FeedMessage& m : messages) out += *m;
            return sink.write(out.data(), out.size());
        },
        [&feed, client](bool) { leave_feed(feed, client); });
}

void setup(WebServer& s) {
    httplib::Server& h = s.http;
    // The library owns and deletes the pool. One feed at its default limit of 64 browsers leaves
    // 16 of the 80 threads for other requests.
    h.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    h.set_payload_max_length(kMaxBody);
    h.set_read_timeout(5, 0);
    h.set_write_timeout(5, 0);
    h.set_keep_alive_timeout(5);
    // The pages load nothing from elsewhere, and no other site may frame or read them.
    h.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "DENY"},
                           {"Content-Security-Policy",
                            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
                            "script-src 'self'; connect-src 'self'; frame-ancestors 'none'"}});
    auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Allow", "GET, HEAD");
        refuse(res, 405, "only GET and HEAD");
    };
    // The cast picks one of the library's overloads for these methods; Options has only one form.
    h.Post(".*", httplib::Server::Handler(not_allowed));
    h.Put(".*", httplib::Server::Handler(not_allowed));
    h.Patch(".*", httplib::Server::Handler(not_allowed));
    h.Delete(".*", httplib::Server::Handler(not_allowed));
    h.Options(".*", not_allowed);
    // The library sends HEAD requests here too. Where a path is both a feed and a document, the
    // feed wins. The lock covers only the lookup: the copied Document shares its body, so
    // serve_document can replace the entry while the old text is still being sent.
    h.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
        if (!req.body.empty()) return refuse(res, 400, "a GET carries no body");
        Document d;
        ColumnFeed* feed = nullptr;
        {
            std::lock_guard<std::mutex> g(s.lock);
            if (auto f = s.feeds.find(req.path); f != s.feeds.end()) feed = f->second;
            auto it = s.documents.find(req.path);
            if (!feed && it == s.documents.end()) return refuse(res, 404, "not found");
            if (!feed) d = it->second;
        }
        res.set_header("Cache-Control", "no-store");
        if (feed) return stream(*feed, res);
        res.set_content(*d.body, d.type);
    });
    h.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        // The library refuses a method it does not know, or a POST without a
        // length, as a bad request: only GET and HEAD are allowed here at all.
        if (res.status == 400 && !req.method.empty() && req.method != "GET" && req.method != "HEAD") {
            res.status = 405;
            res.set_header("Allow", "GET, HEAD");
        }
        // Texts set by refuse are kept; only errors raised by the library itself arrive without a
        // body.
        if (res.body.empty()) res.set_content(std::to_string(res.status) + "\n", "text/plain; charset=utf-8");
    });
}

// Binding happens before the thread starts, so a failure reaches the caller in why and the port is
// already known on return. The caller owns the result and gives it back through
// destroy_web_server.
WebServer* start_web_server(const HttpAddress& address, std::string& why) {
    std::unique_ptr<WebServer> s(new WebServer);
    setup(*s);
    if (address.port == 0) {
        s->port = s->http.bind_to_any_port(address.host);
        if (s->port <= 0) {
            why = "cannot listen on " + address.host;
            return nullptr;
        }
    } else {
        if (!s->http.bind_to_port(address.host, address.port)) {
            why = "cannot listen on " + address.host + ":" + std::to_string(address.port) +
                  " (in use, not an address of this machine, or a privileged port)";
            return nullptr;
        }
        s->port = address.port;
    }
    WebServer* raw = s.get();
    s->thread = std::thread([raw] { raw->http.listen_after_bind(); });
    return s.release();
}

int web_server_port(const WebServer& s) { return s.port; }

void serve_document(WebServer& s, const std::string& path, const std::string& content_type, std::string body) {
    auto b = std::make_shared<const std::string>(std::move(body));
    std::lock_guard<std::mutex> g(s.lock);
    s.documents[path] = Document{content_type, std::move(b)};
}

// Only the address is kept, so the feed must outlive the server, whose streams and stop still use
// it.
void serve_feed(WebServer& s, const std::string& path, ColumnFeed& feed) {
    std::lock_guard<std::mutex> g(s.lock);
    s.feeds[path] = &feed;
}

void stop_web_server(WebServer& s) {
    std::vector<ColumnFeed*> feeds;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.stopped) return;
        s.stopped = true;
        for (const auto& [path, f] : s.feeds) feeds.push_back(f);
    }
    // Feeds are closed before the join: a stream's thread may be waiting in next_messages for up
    // to ten seconds, and closing wakes it at once. A closed feed takes no browsers afterwards.
    for (ColumnFeed* f : feeds) close_feed(*f);
    s.http.stop();
    if (s.thread.joinable()) s.thread.join();
}

void destroy_web_server(WebServer* s) {
    // Does nothing if the server was stopped before, so an earlier stop_web_server is allowed.
    stop_web_server(*s);
    delete s;
}

}  // namespace

// C linkage keeps the name unmangled for a lookup at run time, and default visibility exports it
// even from a build that hides symbols. The table is filled by position, so its order must follow
// the members of WebModule.
extern "C" __attribute__((visibility("default"))) const WebModule* moravine_web_module() {
    static const WebModule table{sizeof(WebModule), MORAVINE_VERSION, start_web_server, web_server_port,
                                 serve_document, serve_feed, stop_web_server, destroy_web_server};
    return &table;
}
