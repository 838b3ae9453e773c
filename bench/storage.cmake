cardwick_add_bench(bench_NoteStore SOURCES bench_NoteStore.cpp LIBS cardwick_storage)
cardwick_add_bench(bench_save_stall SOURCES bench_save_stall.cpp LIBS cardwick_storage)

# The trial of simdjson's DOM parser as the document's reader. A build that
# must have every benchmark needs it; elsewhere it is built where the
# library is installed.
if(CARDWICK_REQUIRE_BENCH)
    find_package(simdjson REQUIRED)
else()
    find_package(simdjson QUIET)
endif()
if(simdjson_FOUND)
    cardwick_add_bench(bench_DocumentDecode SOURCES bench_DocumentDecode.cpp DomDocument.cpp
        DomDocument.h LIBS cardwick_storage simdjson::simdjson)
endif()
