foreach(unit JsonReader StoreDocument DurableFile StoreLocation NoteMerge NoteMergeLaws NoteStore)
    cardwick_add_test(tst_${unit} SOURCES tst_${unit}.cpp LIBS cardwick_storage)
endforeach()

foreach(unit StoreWatching StoreFaults StoreWriting)
    cardwick_add_test(tst_${unit} SOURCES storage/tst_${unit}.cpp storage/StoreHome.h
        LIBS cardwick_storage)
    target_include_directories(tst_${unit} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/storage)
endforeach()

# A store in its own process, driven by the two-machine sync test.
add_executable(store_driver storage/store_driver.cpp)
target_link_libraries(store_driver PRIVATE cardwick_storage cardwick_options)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
    add_test(NAME tst_syncthing_pair
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/storage/sync_pair_test.py
                $<TARGET_FILE:store_driver>)
    set_tests_properties(tst_syncthing_pair PROPERTIES
        TIMEOUT 600 SKIP_RETURN_CODE 77 LABELS sync RESOURCE_LOCK syncthing)
endif()
