# The engine tests load the built libraries and use the sample packages.
foreach(test tst_engine_params tst_engine_farm)
    if(TARGET ${test})
        target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/engine)
        target_compile_definitions(${test} PRIVATE TW_SAMPLES_DIR="${TW_SAMPLES_DIR}")
        target_link_libraries(${test} PRIVATE ${CMAKE_DL_LIBS})
        add_dependencies(${test} engine_samples)
    endif()
endforeach()
# The engine's file helpers, tested directly where the libraries would hide a fault.
if(TARGET tst_engine_params)
    target_sources(tst_engine_params PRIVATE ${CMAKE_SOURCE_DIR}/engine/EngineFile.cpp)
    target_include_directories(tst_engine_params PRIVATE ${CMAKE_SOURCE_DIR}/engine)
endif()
# A download engine without TerminateBL: the run-control tests check that nothing starts on it.
add_library(tw_fixture_noterminate SHARED ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/engine/NoTerminateFerrowind.cpp)
set_target_properties(tw_fixture_noterminate PROPERTIES
    OUTPUT_NAME Ferrowind
    LIBRARY_OUTPUT_DIRECTORY ${TW_FIXTURE_DIR}/noterminate
    CXX_VISIBILITY_PRESET hidden
    AUTOMOC OFF)
if(TARGET tst_runcontrol)
    add_dependencies(tst_runcontrol tw_fixture_noterminate)
endif()
