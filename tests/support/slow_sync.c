// A storage whose sync is slow, for a program run with LD_PRELOAD=libslow_sync.so: fsync and
// fdatasync take SLOW_SYNC_MS milliseconds longer than they do (0 or unset: no longer), then do
// what they do. The wait goes on through signals, as a sync on a slow disk goes on in the kernel;
// a signal's handler runs when the signal comes.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static void wait_as_the_storage(void) {
    const char* text = getenv("SLOW_SYNC_MS");
    const long ms = text != NULL ? strtol(text, NULL, 10) : 0;
    if (ms <= 0) {
        return;
    }
    struct timespec until;
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    const int saved = errno;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, NULL) == EINTR) {
    }
    errno = saved;
}

// Found when the library is loaded, before any thread of the program can call them.
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

// ISO C has no cast from dlsym's object pointer to a function pointer: the bits are copied.
static void find(const char* name, int (**call)(int)) {
    void* found = dlsym(RTLD_NEXT, name);
    memcpy(call, &found, sizeof *call);
}

__attribute__((constructor)) static void find_the_real_calls(void) {
    find("fsync", &real_fsync);
    find("fdatasync", &real_fdatasync);
}

int fsync(int fd) {
    wait_as_the_storage();
    return real_fsync(fd);
}

int fdatasync(int fd) {
    wait_as_the_storage();
    return real_fdatasync(fd);
}
