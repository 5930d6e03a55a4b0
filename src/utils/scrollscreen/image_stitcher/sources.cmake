# The stitcher's sources, one list for the program's build and the fuzz build.
set(KELVO_IMAGE_STITCHER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/features.cpp
    ${CMAKE_CURRENT_LIST_DIR}/image_stitcher.cpp
    ${CMAKE_CURRENT_LIST_DIR}/matching.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rows.cpp)
