// wavepump: the companion recorder that writes the capture files moravine reads.
#include <cstdio>

int main() {
    std::fprintf(stderr, "wavepump: not built yet\n");
    return 1;
}
