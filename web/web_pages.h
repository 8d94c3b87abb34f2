// SPDX-License-Identifier: GPL-3.0-or-later
// The files of the web pages (web/*.html, *.js), compiled into the programs.
#pragma once

#include <string>
#include <vector>

struct WebPage {
    const char* name;  // the file's name, e.g. "station.js"
    std::string body;
};

const std::vector<WebPage>& web_pages();
// The page's body among pages; "" for a name that is none of them.
const std::string& web_page(const std::string& name, const std::vector<WebPage>& pages = web_pages());
// The Content-Type of a name by its ending.
std::string web_content_type(const std::string& name);
