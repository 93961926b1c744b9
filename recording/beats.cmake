# Beats found in the sensor's bytes, and the files that carry them: the live QRS detector with
# its signal quality, WFDB annotation files (MIT format), and the field's scoring of a detector
# against reference annotations. Standard library only.
add_library(heartmon_beats STATIC
    beat_scoring.cpp
    mit_annotations.cpp
    qrs_detector.cpp
)
target_include_directories(heartmon_beats PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(heartmon_beats PRIVATE heartmon_warnings)
