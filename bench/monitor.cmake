# The report-path benchmark drives the engine callback from threads of its own and runs our
# engine in storm mode on the sample FBF package.
if(TARGET bench_report_path)
    find_package(Threads REQUIRED)
    target_link_libraries(bench_report_path PRIVATE Threads::Threads)
    target_compile_definitions(bench_report_path PRIVATE TW_SAMPLES_DIR="${CMAKE_BINARY_DIR}/samples")
    add_dependencies(bench_report_path engine_samples)
endif()

# The storm benchmark runs the whole program (main frame, Start, Stop, SIGTERM) on the sample BLF
# package.
if(TARGET bench_engine_storm)
    target_compile_definitions(bench_engine_storm PRIVATE TW_SAMPLES_DIR="${CMAKE_BINARY_DIR}/samples")
    add_dependencies(bench_engine_storm engine_samples)
endif()
