# The engine tests load the built libraries and use the sample packages.
foreach(test tst_engine_params tst_engine_farm)
    if(TARGET ${test})
        target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/engine)
        target_compile_definitions(${test} PRIVATE TW_SAMPLES_DIR="${TW_SAMPLES_DIR}")
        target_link_libraries(${test} PRIVATE ${CMAKE_DL_LIBS})
        add_dependencies(${test} engine_samples)
    endif()
endforeach()
