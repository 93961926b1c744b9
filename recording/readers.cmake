# The readers of recordings, heartmon's own and other writers': EDF, EDF+ and BDF through EDFlib
# (Debian's libedf-dev), WFDB records by hand. heartmon-sim and heartmon-strip read with them.
find_path(HEARTMON_EDFLIB_INCLUDE edflib.h)
find_library(HEARTMON_EDFLIB edf)
if(NOT HEARTMON_EDFLIB_INCLUDE OR NOT HEARTMON_EDFLIB)
    message(FATAL_ERROR "heartmon-sim and heartmon-strip need EDFlib: install libedf-dev")
endif()
add_library(heartmon_readers STATIC
    ${CMAKE_CURRENT_LIST_DIR}/edf_reading.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recording.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wfdb_reading.cpp
)
target_include_directories(heartmon_readers PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_include_directories(heartmon_readers SYSTEM PRIVATE ${HEARTMON_EDFLIB_INCLUDE})
target_link_libraries(heartmon_readers PUBLIC ${HEARTMON_EDFLIB} PRIVATE heartmon_beats heartmon_warnings)
