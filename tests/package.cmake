# Recording engine libraries for the run-control tests: both land in one folder under the names
# the program loads, so a test links that folder's files into its application folder.
foreach(lib Tallowgate Ferrowind)
    string(TOUPPER ${lib} upper)
    add_library(tw_fixture_recording_${lib} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/package/RecordingEngine.cpp)
    target_compile_definitions(tw_fixture_recording_${lib} PRIVATE RECORDING_${upper})
    target_include_directories(tw_fixture_recording_${lib} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(tw_fixture_recording_${lib} PRIVATE Qt6::Core)
    set_target_properties(tw_fixture_recording_${lib} PROPERTIES
        OUTPUT_NAME ${lib}
        LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/recording
        CXX_VISIBILITY_PRESET hidden
        AUTOMOC OFF)
    foreach(test tst_runcontrol tst_package)
        if(TARGET ${test})
            add_dependencies(${test} tw_fixture_recording_${lib})
        endif()
    endforeach()
endforeach()

# An engine that needs a library the station lacks: built against it, then found without it (no
# run path, and the dependency's folder is searched by nobody).
add_library(tw_fixture_gone SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/package/GoneDependency.cpp)
set_target_properties(tw_fixture_gone PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/gone AUTOMOC OFF)
add_library(tw_fixture_needs_gone SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/package/NeedsGoneEngine.cpp)
target_link_libraries(tw_fixture_needs_gone PRIVATE tw_fixture_gone)
set_target_properties(tw_fixture_needs_gone PROPERTIES
    OUTPUT_NAME Ferrowind
    LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/needs-gone
    SKIP_BUILD_RPATH ON
    AUTOMOC OFF)
if(TARGET tst_runcontrol)
    add_dependencies(tst_runcontrol tw_fixture_needs_gone)
endif()

# A program that only unpacks, for the tests that kill it in the middle of an unpack.
add_executable(tw_unpack_helper ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/package/UnpackHelper.cpp)
target_link_libraries(tw_unpack_helper PRIVATE tessellwright_core)
set_target_properties(tw_unpack_helper PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/package)
if(TARGET tst_unpack)
    add_dependencies(tst_unpack tw_unpack_helper)
    target_compile_definitions(tst_unpack PRIVATE TW_UNPACK_HELPER="$<TARGET_FILE:tw_unpack_helper>")
endif()
