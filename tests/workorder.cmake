# The work-order tests write a records file with the recorder and read it back.
if(TARGET tst_workorder)
    target_include_directories(tst_workorder PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/records)
    target_link_libraries(tst_workorder PRIVATE Qt6::Sql)
endif()
