# The records benchmark starts its own PostgreSQL server with the tests' helper.
if(TARGET bench_records)
    target_include_directories(bench_records PRIVATE ${CMAKE_SOURCE_DIR}/tests/records)
    target_link_libraries(bench_records PRIVATE Qt6::Sql)
endif()
if(TARGET bench_unit_identity)
    target_include_directories(bench_unit_identity PRIVATE ${CMAKE_SOURCE_DIR}/tests/records)
    target_link_libraries(bench_unit_identity PRIVATE Qt6::Sql)
endif()
