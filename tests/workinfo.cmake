# Every picture and page the guides refer to is in the tree (no build, no display needed).
add_test(NAME guide_pictures
    COMMAND ${CMAKE_COMMAND} -DTW_GUIDE_DIR=${CMAKE_SOURCE_DIR}/docs/guide -P ${CMAKE_SOURCE_DIR}/docs/guide/CheckPictures.cmake)
