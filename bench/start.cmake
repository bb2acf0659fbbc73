# The Start benchmark runs the built executable in a station folder of its own.
if(TARGET bench_start)
    add_dependencies(bench_start tessellwright)
endif()
