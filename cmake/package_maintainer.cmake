# The Debian package's maintainer: whoever makes the package, found when cpack runs, in order
#   1. HEARTMON_PACKAGE_MAINTAINER, when it was given at configure time ("Name <address>");
#   2. DEBEMAIL, with DEBFULLNAME as the name unless DEBEMAIL holds one ("Name <address>"),
#      as Debian's own tools (dch, dh_make) take them;
#   3. the user.name and user.email git has for the checkout;
#   4. else a text that says no one was named.
# An address in a domain reserved for examples and tests (.example, .invalid, .test, .localhost,
# example.com, example.net, example.org) reaches no one, so 2 and 3 pass over it: the package never names an address that does not
# exist. cpack includes this file (CPACK_PROJECT_CONFIG_FILE) with the CPACK_ variables of the
# build; `cmake -DCPACK_HEARTMON_SOURCE_DIR=DIR -P package_maintainer.cmake` prints the choice.

function(reachable result text)
    set(reserved "(example|invalid|test|localhost|example\\.(com|net|org))")
    if(text STREQUAL "" OR text MATCHES "[.@]${reserved}>?[ \t]*$")
        set(${result} FALSE PARENT_SCOPE)
    else()
        set(${result} TRUE PARENT_SCOPE)
    endif()
endfunction()

set(maintainer "${CPACK_HEARTMON_PACKAGE_MAINTAINER}")

reachable(debemail_reachable "$ENV{DEBEMAIL}")
if(maintainer STREQUAL "" AND debemail_reachable)
    if("$ENV{DEBEMAIL}" MATCHES "<.+>" OR "$ENV{DEBFULLNAME}" STREQUAL "")
        set(maintainer "$ENV{DEBEMAIL}")
    else()
        set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
    endif()
endif()

if(maintainer STREQUAL "" AND CPACK_HEARTMON_SOURCE_DIR)
    foreach(key name email)
        execute_process(COMMAND git -C "${CPACK_HEARTMON_SOURCE_DIR}" config --get user.${key}
                        RESULT_VARIABLE status OUTPUT_VARIABLE git_${key}
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(NOT status EQUAL 0)
            set(git_${key} "")
        endif()
    endforeach()
    reachable(git_reachable "${git_email}")
    if(git_reachable AND NOT git_name STREQUAL "")
        set(maintainer "${git_name} <${git_email}>")
    elseif(git_reachable)
        set(maintainer "${git_email}")
    endif()
endif()

if(maintainer STREQUAL "")
    set(maintainer "Local build with no maintainer named (set DEBFULLNAME and DEBEMAIL)")
endif()
# One line: the field ends at a line break.
string(REGEX REPLACE "[\r\n]+" " " maintainer "${maintainer}")

set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
if(CMAKE_SCRIPT_MODE_FILE)
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${maintainer}")
endif()
