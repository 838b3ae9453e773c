foreach(unit JsonReader StoreDocument DurableFile StoreLocation NoteMerge NoteStore)
    cardwick_add_test(tst_${unit} SOURCES tst_${unit}.cpp LIBS cardwick_storage)
endforeach()

foreach(unit StoreWatching StoreFaults)
    cardwick_add_test(tst_${unit} SOURCES storage/tst_${unit}.cpp storage/StoreHome.h
        LIBS cardwick_storage)
    target_include_directories(tst_${unit} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/storage)
endforeach()
