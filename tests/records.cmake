# The record tests read the records files themselves and share a few helpers.
foreach(name tst_records tst_records_line tst_records_faults)
    if(TARGET ${name})
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records)
        target_link_libraries(${name} PRIVATE Qt6::Sql)
    endif()
endforeach()
