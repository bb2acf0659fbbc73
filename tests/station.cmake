# The station tests start the real executable and use a stand-in for the maker's library.
add_library(tw_fixture_maker SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/station/MakerTallowgate.cpp)
set_target_properties(tw_fixture_maker PROPERTIES
    OUTPUT_NAME Tallowgate
    LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/maker
    CXX_VISIBILITY_PRESET hidden
    AUTOMOC OFF)
if(TARGET tst_e2e_station)
    add_dependencies(tst_e2e_station tw_fixture_maker)
    add_dependencies(tst_e2e_station engine_samples)
    target_compile_definitions(tst_e2e_station PRIVATE
        TW_SAMPLES_DIR="${TW_SAMPLES_DIR}"
        TW_STATION_SCRIPT="${CMAKE_SOURCE_DIR}/packaging/tessellwright-station")
endif()
