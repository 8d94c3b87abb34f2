// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/web_server.h"

#include "platform/module.h"
#include "web/web_module.h"
#include "web/web_pages.h"

namespace {

// The module's table, loaded at the first server; nullptr with the reason.
const WebModule* web_module(std::string& why) {
    return module_table<WebModule>("moravine-web.so", MORAVINE_WEB_MODULE_ENTRY, MORAVINE_VERSION, why);
}

// Set once a server exists: the table was loaded for it.
const WebModule& loaded() {
    // The reason is dropped because callers here already hold a server, and start_web_server makes
    // one only after the table came back non-null.
    std::string why;
    return *web_module(why);
}

}  // namespace

void WebServerDeleter::operator()(WebServer* s) const {
    // A null pointer must not reach loaded(), which dereferences the table unchecked.
    if (s) loaded().destroy(s);
}

WebServerPtr start_web_server(const HttpAddress& address, std::string& why) {
    const WebModule* m = web_module(why);
    if (!m) return nullptr;
    return WebServerPtr(m->start(address, why));
}

int web_server_port(const WebServer& s) { return loaded().port(s); }

// Goes through the same module entry as serve_document; only the caller's timing differs.
void serve_fixed(WebServer& s, const std::string& path, const std::string& content_type, std::string body) {
    loaded().serve_document(s, path, content_type, std::move(body));
}

void serve_document(WebServer& s, const std::string& path, const std::string& content_type, std::string body) {
    loaded().serve_document(s, path, content_type, std::move(body));
}

void serve_feed(WebServer& s, const std::string& path, ColumnFeed& feed) { loaded().serve_feed(s, path, feed); }

void stop_web_server(WebServer& s) { loaded().stop(s); }

// The blank line ends the event, so a newline inside data would split it: the text after it would
// lack its "data: " prefix.
FeedMessage feed_event(const std::string& name, const std::string& data) {
    return std::make_shared<const std::string>("event: " + name + "\ndata: " + data + "\n\n");
}

std::string base64(const unsigned char* d, size_t n) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of 3 bytes gives 4 characters: n = 4 reserves 8.
    out.reserve((n + 2) / 3 * 4);
    size_t i = 0;
    // Written as i + 2 < n because n - 2 would wrap for n below 2.
    for (; i + 2 < n; i += 3) {
        // v holds 24 bits, so v >> 18 needs no mask. Bytes 77, 97, 110 give indexes 19, 22, 5, 46:
        // "TWFu".
        const unsigned v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    if (i < n) {
        // One or two bytes remain; missing ones count as zero and '=' fills the group. A lone 77
        // gives "TQ==".
        const unsigned v = (d[i] << 16) | (i + 1 < n ? d[i + 1] << 8 : 0);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += i + 1 < n ? t[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

const std::string& web_page(const std::string& name, const std::vector<WebPage>& pages) {
    // Static, since the function returns a reference that must outlive the call.
    static const std::string none;
    for (const WebPage& p : pages)
        if (name == p.name) return p.body;
    return none;
}

std::string web_content_type(const std::string& name) {
    auto ends = [&](const char* e) {
        const std::string s(e);
        // The size test comes first so the subtraction cannot wrap on names shorter than the
        // ending.
        return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".json")) return "application/json";
    if (ends(".png")) return "image/png";
    // Matching is case-sensitive, so "A.PNG" also lands here.
    return "application/octet-stream";
}
