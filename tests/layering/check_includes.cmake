# What a room may include, read from its sources (cmake -P), for what an include path cannot
# stop: a system header (<SDL2/SDL.h>, <termios.h>) or a path to another room's file
# ("../services/platform/x.h") builds from anywhere.
#
#   cmake -DROOM=monitor|recording -DSOURCES=PATH -DOWN=DIR -DINTERFACES=DIR
#         -P check_includes.cmake
#
# SOURCES: a file, or a folder whose .cpp and .h files are read (as they are when the test
# runs, so that a new file is checked without configuring again). A quoted include names, by
# name alone, a header in OWN (the room's own) or INTERFACES (the services' interfaces).
# Otherwise ROOM monitor includes the C++ standard library alone, and ROOM recording nothing
# of SDL, X11 or the serial, socket and polling calls of the platform. Fails, naming every
# include that breaks the rule, with its file and line.
cmake_minimum_required(VERSION 3.25)

# The C++ standard library's headers (C++20), the C library's among them in their <cname>
# form only.
set(standard_headers
    algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex
    concepts condition_variable coroutine deque exception execution expected filesystem format
    forward_list fstream functional future initializer_list iomanip ios iosfwd iostream istream
    iterator latch limits list locale map memory memory_resource mutex new numbers numeric
    optional ostream queue random ranges ratio regex scoped_allocator semaphore set
    shared_mutex source_location span sstream stack stdexcept stop_token streambuf string
    string_view syncstream system_error thread tuple type_traits typeindex typeinfo
    unordered_map unordered_set utility valarray variant vector version
    cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
    cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype)
# The platform's system headers: the window's and the serial port's and the network's.
set(platform_headers SDL[^/]* SDL2/.* X11/.* termios\\.h sys/ioctl\\.h sys/socket\\.h netinet/.*
    arpa/.* netdb\\.h poll\\.h sys/epoll\\.h sys/eventfd\\.h)
list(JOIN platform_headers "|" platform_header_regex)
set(platform_header_regex "^(${platform_header_regex})$")

if(NOT ROOM MATCHES "^(monitor|recording)$")
    message(FATAL_ERROR "ROOM must be monitor or recording, not '${ROOM}'")
endif()

set(own_headers "")
foreach(dir IN ITEMS "${OWN}" "${INTERFACES}")
    if(NOT IS_DIRECTORY "${dir}")
        message(FATAL_ERROR "no folder '${dir}' (OWN and INTERFACES name folders)")
    endif()
    file(GLOB headers RELATIVE "${dir}" "${dir}/*.h")
    list(APPEND own_headers ${headers})
endforeach()

if(IS_DIRECTORY "${SOURCES}")
    file(GLOB files "${SOURCES}/*.cpp" "${SOURCES}/*.h")
elseif(EXISTS "${SOURCES}")
    set(files "${SOURCES}")
endif()
if(NOT files)
    message(FATAL_ERROR "no sources in '${SOURCES}'")
endif()

set(faults "")
foreach(source IN LISTS files)
    file(STRINGS "${source}" lines)
    set(line_number 0)
    foreach(line IN LISTS lines)
        math(EXPR line_number "${line_number} + 1")
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*([<\"])([^>\"]*)[>\"]")
            continue()
        endif()
        set(bracket "${CMAKE_MATCH_1}")
        set(header "${CMAKE_MATCH_2}")
        set(where "${source}:${line_number}: ${line}")
        if(bracket STREQUAL "\"")
            # By name alone: a path reaches into another room whatever it names.
            if(NOT header IN_LIST own_headers)
                list(APPEND faults "${where}  (not one of its own or the interfaces' headers)")
            endif()
        elseif(ROOM STREQUAL "monitor")
            if(NOT header IN_LIST standard_headers)
                list(APPEND faults "${where}  (not the C++ standard library)")
            endif()
        elseif(header MATCHES "${platform_header_regex}")
            list(APPEND faults "${where}  (the platform's)")
        endif()
    endforeach()
endforeach()

list(LENGTH files checked)
if(faults)
    # One fault a line as it is, unwrapped, for a reader and for the tests' expressions.
    foreach(fault IN LISTS faults)
        message(NOTICE "${fault}")
    endforeach()
    message(FATAL_ERROR "${SOURCES} includes what it must not (above)")
endif()
message(STATUS "${SOURCES}: ${checked} sources, each including only what it may")
