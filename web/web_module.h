// SPDX-License-Identifier: GPL-3.0-or-later
// The table of the web server module (moravine-web.so, cpp-httplib): what
// web/web_server.h forwards to once the module is loaded. Programs of one
// build and its module share this layout; the version and the table's size
// tell a module of another build.
#pragma once

#include <cstdint>
#include <string>

#include "base/http_address.h"
#include "web/column_feed.h"

struct WebServer;

struct WebModule {
    uint32_t size;        // sizeof(WebModule) of the module's build
    const char* version;  // MORAVINE_VERSION of the module's build
    WebServer* (*start)(const HttpAddress& address, std::string& why);
    int (*port)(const WebServer& s);
    void (*serve_document)(WebServer& s, const std::string& path, const std::string& content_type, std::string body);
    void (*serve_feed)(WebServer& s, const std::string& path, ColumnFeed& feed);
    void (*stop)(WebServer& s);
    void (*destroy)(WebServer* s);
};

// The module's one exported symbol.
#define MORAVINE_WEB_MODULE_ENTRY "moravine_web_module"
extern "C" const WebModule* moravine_web_module();
