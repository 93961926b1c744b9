#pragma once

// Private to the SDL window. Kept apart because Xlib's headers declare a type named Display.

struct SDL_Window;

// The file descriptor of the X server connection behind the window, or -1 when the window is
// not on X11 (the dummy driver, Wayland).
int x11_connection_fd(SDL_Window* window);
