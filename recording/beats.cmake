# Beats found in the sensor's bytes, and the files that carry them: the live QRS detector with
# its signal quality, WFDB annotation files (MIT format), and the field's scoring of a detector
# against reference annotations. Standard library only.
add_library(heartmon_beats STATIC
    ${CMAKE_CURRENT_LIST_DIR}/beat_scoring.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mit_annotations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/qrs_detector.cpp
)
target_include_directories(heartmon_beats PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(heartmon_beats PRIVATE heartmon_warnings)
