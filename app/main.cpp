#include <cstdio>

int main() {
    std::puts("heartmon " HEARTMON_VERSION);
    return 0;
}
