# The record tests read the records files themselves and share a few helpers.
foreach(name tst_records tst_records_line tst_records_faults tst_records_line_faults tst_records_line_scale)
    if(TARGET ${name})
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records)
        target_link_libraries(${name} PRIVATE Qt6::Sql)
    endif()
endforeach()

# A line server that stops answering is a TCP front of the test's own.
find_package(Qt6 REQUIRED COMPONENTS Network)
if(TARGET tst_records_line_faults)
    target_link_libraries(tst_records_line_faults PRIVATE Qt6::Network)
endif()
