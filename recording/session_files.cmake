# What a session keeps: EDF+ and raw recordings with their WFDB header and beat annotations, the
# CSV log of beats and events, the live QRS detector's beats (heartmon_beats) and heart rate over
# the recorded bytes, the closing summary with its heart-rate variability (heartmon_hrv). No platform code but POSIX file calls and the
# recording's writer thread (its signals blocked); the clock comes in through SessionClock.
find_package(Threads REQUIRED)
add_library(heartmon_recording STATIC
    ${CMAKE_CURRENT_LIST_DIR}/edf_plus.cpp
    ${CMAKE_CURRENT_LIST_DIR}/event_log.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/heart_rate.cpp
    ${CMAKE_CURRENT_LIST_DIR}/recording_files.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session_recorder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wfdb_header.cpp
)
target_include_directories(heartmon_recording PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The serial port's observer interface is one of the service interfaces.
target_link_libraries(heartmon_recording PUBLIC heartmon_interfaces heartmon_beats Threads::Threads
                      PRIVATE heartmon_hrv heartmon_warnings)
