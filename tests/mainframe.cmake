add_library(tw_fixture_nomalloc SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/NoMallocTallowgate.cpp)
set_target_properties(tw_fixture_nomalloc PROPERTIES
    OUTPUT_NAME Tallowgate
    LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/nomalloc
    CXX_VISIBILITY_PRESET hidden)
add_dependencies(tst_mainframe tw_fixture_nomalloc)
