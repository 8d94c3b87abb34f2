// SPDX-License-Identifier: GPL-3.0-or-later
// One fuzz target per parser of outside input. Each fuzz/<name>_fuzz.cpp holds
// one entry, MORAVINE_FUZZ_TARGET(name) { ... }, that takes any bytes. It is
// built twice: as a libFuzzer program of its own (clang, `make fuzz`), and into
// the corpus replay of `make test`, which feeds it every committed input.
// An entry aborts (fuzz_check) where the parser broke a promise of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

using FuzzEntry = void (*)(const uint8_t* data, size_t size);

// Every entry linked into the program, by name (the corpus replay's view).
std::map<std::string, FuzzEntry>& fuzz_entries();

struct FuzzRegistration {
    FuzzRegistration(const char* name, FuzzEntry entry) { fuzz_entries()[name] = entry; }
};

#ifdef MORAVINE_LIBFUZZER
#define MORAVINE_FUZZ_TARGET(name)                                                       \
    static void fuzz_##name(const uint8_t* data, size_t size);                          \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {           \
        fuzz_##name(data, size);                                                         \
        return 0;                                                                        \
    }                                                                                    \
    static void fuzz_##name(const uint8_t* data, size_t size)
#else
#define MORAVINE_FUZZ_TARGET(name)                                                       \
    static void fuzz_##name(const uint8_t* data, size_t size);                          \
    static const FuzzRegistration fuzz_registration_##name(#name, fuzz_##name);         \
    static void fuzz_##name(const uint8_t* data, size_t size)
#endif

// Stops the run with what was broken (a finding for libFuzzer, a failure for the replay).
void fuzz_fail(const char* file, int line, const char* what);
#define fuzz_check(condition) \
    do {                      \
        if (!(condition)) fuzz_fail(__FILE__, __LINE__, #condition); \
    } while (0)

// The input as a file of the given name in a private directory of this
// process (created on first use, on a memory file system where there is one).
// Returns its path.
std::string fuzz_file(const std::string& name, const uint8_t* data, size_t size);
// That private directory.
const std::string& fuzz_dir();
