/*
 * Asks SDL which window system is behind a window and hands out the X connection's socket, or -1
 * otherwise.
 */
#include "sdl_x11_fd.h"

#include <SDL.h>
#include <SDL_syswm.h>

int x11_connection_fd(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        return XConnectionNumber(info.info.x11.display);
    }
#else
    (void)window;
#endif
    return -1;
}
