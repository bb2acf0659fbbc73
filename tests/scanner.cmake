# The scanner test reads the unit records its farm run wrote.
if(TARGET tst_scanner)
    target_link_libraries(tst_scanner PRIVATE Qt6::Sql)
endif()
