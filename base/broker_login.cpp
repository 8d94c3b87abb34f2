// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/broker_login.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Gathers what a program needs to log in to the broker and refuses options that do not fit
// together. complete_login takes the password from read_password_file or from the environment and
// stores it in the BrokerLogin; login_warning judges that stored password, so it has to be called
// afterwards. Failures come back as text, success as an empty string, and a failed file read
// leaves the caller's password as it was.
std::string read_password_file(const std::string& path, std::string& password) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::strerror(errno);
    struct stat st {};
    std::string text, why;
    // fstat asks about the descriptor already open, so the checks hold for the very file that is
    // read, even if the path is renamed meanwhile.
    if (fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        // Like ssh with its keys: a secret others may read is no secret.
        why = "group or others may read or write it (chmod 600 it)";
    } else {
        char buf[4096];
        for (;;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                why = std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(buf, static_cast<size_t>(n));
            if (text.find('\n') != std::string::npos || text.size() > 65536) break;
        }
    }
    close(fd);
    if (!why.empty()) return why;
    // With no line end, find gives npos and substr keeps the whole text; "secret\r\nmore" becomes
    // "secret\r" here and "secret" after the next step.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) return "the first line is empty";
    password = text;
    return "";
}

std::string complete_login(BrokerLogin& login, bool have_broker) {
    if (!have_broker) {
        if (!login.user.empty()) return "--mqtt-user needs --mqtt HOST[:PORT]";
        if (!login.password_file.empty()) return "--mqtt-password-file needs --mqtt HOST[:PORT]";
        if (!login.cafile.empty()) return "--mqtt-cafile needs --mqtt HOST[:PORT]";
        return "";
    }
    if (!login.password_file.empty()) {
        // MQTT sends a password only with a user name.
        if (login.user.empty()) return "--mqtt-password-file needs --mqtt-user NAME";
        if (std::string why = read_password_file(login.password_file, login.password); !why.empty())
            return "--mqtt-password-file " + login.password_file + ": " + why;
    } else if (const char* env = std::getenv(kPasswordVariable); env && *env && !login.user.empty()) {
        // Copied before unsetenv, since getenv's pointer leads into the environment itself.
        login.password = env;
    }
    // Not handed on to the programs this one starts (the recorder).
    unsetenv(kPasswordVariable);
    if (!login.cafile.empty()) {
        // Opened only to learn whether it can be read; the certificates in it are not looked at
        // here.
        const int fd = open(login.cafile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "--mqtt-cafile " + login.cafile + ": " + std::strerror(errno);
        close(fd);
    }
    return "";
}

std::string login_help(int column) {
    auto line = [column](std::string left, const std::string& text) {
        // With column 21, "  --mqtt-user NAME" (18 characters) is padded to 21, while "
        // --mqtt-password-file FILE" (27) is already longer and gets a single blank.
        left = "  " + left;
        if (left.size() < static_cast<size_t>(column)) left.resize(static_cast<size_t>(column), ' ');
        else left += ' ';
        return left + text + "\n";
    };
    return line("--mqtt-user NAME", kMqttUserHelp) + line("--mqtt-password-file FILE", kMqttPasswordFileHelp) +
           line("--mqtt-cafile FILE", kMqttCafileHelp);
}

std::string login_warning(const BrokerLogin& login, const std::string& host) {
    if (login.password.empty() || !login.cafile.empty()) return "";
    // The host is compared as text: these three spellings count as this machine, and another name
    // for it still gets the warning.
    if (host == "127.0.0.1" || host == "localhost" || host == "::1") return "";
    return "the password crosses the network in the clear; give --mqtt-cafile FILE for TLS";
}
