// SPDX-License-Identifier: GPL-3.0-or-later
// The read-only web server of the station and of the fix tool (cpp-httplib):
// fixed pages compiled into the program, a few JSON documents the program
// replaces as it runs, and one event stream of a ColumnFeed. Only GET and HEAD;
// unknown paths 404, other methods 405; requests with a body or beyond a few KB
// are refused. Its threads touch only what is handed to it here, never the
// program's own records.
#pragma once

#include <memory>
#include <string>

#include "web/column_feed.h"
#include "base/http_address.h"

struct WebServer;
struct WebServerDeleter {
    void operator()(WebServer* s) const;
};
using WebServerPtr = std::unique_ptr<WebServer, WebServerDeleter>;

// Listens on the address (port 0: a free one) and serves on threads of its own;
// nullptr with the reason when it cannot listen.
WebServerPtr start_web_server(const HttpAddress& address, std::string& why);
// [port] the server listens on.
int web_server_port(const WebServer& s);
// A fixed document at path ("/", "/map.js"), before the first request.
void serve_fixed(WebServer& s, const std::string& path, const std::string& content_type, std::string body);
// A document the program replaces while running (any thread).
void serve_document(WebServer& s, const std::string& path, const std::string& content_type, std::string body);
// The Server-Sent Events stream of feed at path.
void serve_feed(WebServer& s, const std::string& path, ColumnFeed& feed);
// Waits for nothing: ends every stream and stops listening (also the deleter's work).
void stop_web_server(WebServer& s);

// One Server-Sent Events message: "event: NAME\ndata: DATA\n\n" (DATA on one line).
FeedMessage feed_event(const std::string& name, const std::string& data);
// Base64 of bytes, for binary column data inside an event.
std::string base64(const unsigned char* data, size_t n);
