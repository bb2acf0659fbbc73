# The yield tests write records files with the records' own store, and start a PostgreSQL server
# with the record tests' helper.
foreach(name tst_yield tst_yield_pane)
    if(TARGET ${name})
        target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records ${CMAKE_CURRENT_SOURCE_DIR}/yield)
        target_link_libraries(${name} PRIVATE Qt6::Sql)
    endif()
endforeach()
