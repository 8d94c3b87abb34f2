// SPDX-License-Identifier: GPL-3.0-or-later
// The quickest consumer of capture files there is: deletes every audio.dat in
// its directory the moment it appears, so that wavepump alone sets the pace.
// Ends on SIGTERM or SIGINT.
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* dir = argc > 1 ? argv[1] : ".";
    if (chdir(dir) != 0) {
        std::fprintf(stderr, "wavepump_sink: %s: %s\n", dir, std::strerror(errno));
        return 2;
    }
    const int fd = inotify_init1(IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, ".", IN_CREATE | IN_MOVED_TO) < 0) {
        std::fprintf(stderr, "wavepump_sink: inotify: %s\n", std::strerror(errno));
        return 2;
    }
    long taken = 0;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        if (unlink("audio.dat") == 0) ++taken;
        const ssize_t n = read(fd, buf, sizeof buf);  // any event: look again
        if (n < 0 && errno != EINTR) break;
    }
    std::fprintf(stderr, "wavepump_sink: %ld files taken\n", taken);
    return 0;
}
