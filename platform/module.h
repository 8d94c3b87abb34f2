// SPDX-License-Identifier: GPL-3.0-or-later
// Parts that only some runs need (the web server, the PNG writer of the
// waterfall images) are modules of their own, loaded when a run asks for them:
// a station that uses neither never maps their libraries nor runs their
// start-up work, which would be most of a headless station's memory.
#pragma once

#include <cstring>
#include <string>

// Where the module `name` (e.g. "moravine-web.so") is looked for: beside the
// running program (the build tree), then in ../lib/moravine of its folder (an
// installation, /usr/bin and /usr/lib/moravine).
std::string module_candidates(const std::string& name);

// The address of the entry `symbol` of the module `name`, loaded once and kept
// for the program's life; nullptr with the reason (one line) when there is none.
void* module_entry(const std::string& name, const char* symbol, std::string& why);

// The table the entry `symbol` of the module returns, checked to be of this
// build (its first fields are the table's size and the version it was built
// as); loaded at the first call, one module per Table. nullptr with the reason.
template <class Table>
const Table* module_table(const char* name, const char* symbol, const char* version, std::string& why) {
    static std::string problem;
    static const Table* table = [&]() -> const Table* {
        using Entry = const Table* (*)();
        auto entry = reinterpret_cast<Entry>(module_entry(name, symbol, problem));
        if (!entry) return nullptr;
        const Table* t = entry();
        if (!t || t->size != sizeof(Table) || std::strcmp(t->version, version) != 0) {
            problem = std::string("the module ") + name + " is of another version than " + version;
            return nullptr;
        }
        return t;
    }();
    if (!table) why = problem;
    return table;
}
