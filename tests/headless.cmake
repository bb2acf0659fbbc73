# The headless runs play the sample packages through the real executable.
if(TARGET tst_e2e_headless)
    add_dependencies(tst_e2e_headless engine_samples)
    target_compile_definitions(tst_e2e_headless PRIVATE TW_SAMPLES_DIR="${TW_SAMPLES_DIR}")
endif()
