# The report-path benchmark drives the engine callback directly.
if(TARGET bench_report_path)
    find_package(Threads REQUIRED)
    target_link_libraries(bench_report_path PRIVATE Threads::Threads)
endif()
