#include "platform/host.h"

#include <unistd.h>

#include <climits>

std::string host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}
