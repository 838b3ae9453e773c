foreach(unit JsonReader StoreDocument DurableFile StoreLocation NoteMerge NoteMergeLaws NoteStore)
    cardwick_add_test(tst_${unit} SOURCES tst_${unit}.cpp LIBS cardwick_storage)
endforeach()
