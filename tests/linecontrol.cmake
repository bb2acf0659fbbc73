# Line control is driven from outside by real clients: pymodbus and curl.
if(TARGET tst_e2e_linecontrol)
    add_dependencies(tst_e2e_linecontrol engine_samples)
    target_compile_definitions(tst_e2e_linecontrol PRIVATE TW_SAMPLES_DIR="${TW_SAMPLES_DIR}")
    target_link_libraries(tst_e2e_linecontrol PRIVATE Qt6::Sql Qt6::Network)
endif()
