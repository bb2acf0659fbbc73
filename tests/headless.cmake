# The headless runs play the sample packages through the real executable.
if(TARGET tst_e2e_headless)
    add_dependencies(tst_e2e_headless engine_samples)
    target_compile_definitions(tst_e2e_headless PRIVATE TW_SAMPLES_DIR="${TW_SAMPLES_DIR}")
    # The line server under faults: the record tests' server and stalling front.
    target_include_directories(tst_e2e_headless PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records)
    find_package(Qt6 REQUIRED COMPONENTS Network)
    target_link_libraries(tst_e2e_headless PRIVATE Qt6::Sql Qt6::Network)
endif()
