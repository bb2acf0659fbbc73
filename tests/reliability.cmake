# Saved fuzz inputs replay in the normal suite through the same bodies the fuzzers run.
include(${CMAKE_SOURCE_DIR}/fuzz/FuzzSources.cmake)
if(TARGET tst_fuzz_regressions)
    target_sources(tst_fuzz_regressions PRIVATE ${TW_FUZZ_BODY_SOURCES})
    target_include_directories(tst_fuzz_regressions PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
    target_compile_definitions(tst_fuzz_regressions PRIVATE TW_FUZZ_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data/fuzz")
endif()

# The libFuzzer executables: clang only, see scripts/fuzz.
option(TW_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(TW_FUZZ)
    add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
endif()

# Tests in which the engine's threads call back into the program, and the yield pane with its
# reader thread: .ci/run builds only these (target engine_thread_tests) under ThreadSanitizer and
# runs them by their label.
set(TW_ENGINE_THREAD_TESTS tst_engine_farm tst_fault_engine tst_soak tst_yield_pane)
file(GLOB TW_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_e2e_*.cpp)
foreach(source ${TW_E2E_SOURCES})
    get_filename_component(name ${source} NAME_WE)
    list(APPEND TW_ENGINE_THREAD_TESTS ${name})
endforeach()
add_custom_target(engine_thread_tests)
foreach(test ${TW_ENGINE_THREAD_TESTS})
    if(TARGET ${test})
        add_dependencies(engine_thread_tests ${test})
        get_test_property(${test} LABELS labels)
        if(NOT labels)
            set(labels "")
        endif()
        list(APPEND labels engine-thread)
        set_tests_properties(${test} PROPERTIES LABELS "${labels}")
    endif()
endforeach()

# The fault tests run the whole program on the sample packages, some against a fixture engine.
add_library(tw_fixture_nullrecord SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/reliability/NullRecordFerrowind.cpp)
target_include_directories(tw_fixture_nullrecord PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(tw_fixture_nullrecord PRIVATE Threads::Threads)
set_target_properties(tw_fixture_nullrecord PROPERTIES
    OUTPUT_NAME Ferrowind
    LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/nullrecord
    CXX_VISIBILITY_PRESET hidden
    AUTOMOC OFF)
foreach(test tst_fault_engine tst_soak)
    if(TARGET ${test})
        target_compile_definitions(${test} PRIVATE TW_SAMPLES_DIR="${TW_SAMPLES_DIR}")
        add_dependencies(${test} engine_samples tw_fixture_nullrecord)
    endif()
endforeach()
