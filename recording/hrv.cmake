# Heart-rate variability from a session's beats: the figures, their spectrum (its own small FFT)
# and their text forms. The standard library only.
add_library(heartmon_hrv STATIC
    ${CMAKE_CURRENT_LIST_DIR}/hrv.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hrv_spectrum.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hrv_text.cpp
)
target_include_directories(heartmon_hrv PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(heartmon_hrv PRIVATE heartmon_warnings)
