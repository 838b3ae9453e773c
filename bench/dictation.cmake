find_package(PkgConfig REQUIRED)
pkg_get_variable(pocketsphinx_datadir pocketsphinx datadir)
find_file(CARDWICK_GOFORWARD_RAW goforward.raw
    PATHS ${pocketsphinx_datadir}/test/data /usr/share/pocketsphinx/test/data NO_DEFAULT_PATH)

cardwick_add_bench(bench_dictation SOURCES bench_dictation.cpp LIBS cardwick_speech)
cardwick_add_bench(bench_dictation_memory SOURCES bench_dictation_memory.cpp
    LIBS cardwick_dictation cardwick_speech)
foreach(target bench_dictation bench_dictation_memory)
    target_compile_definitions(${target} PRIVATE CARDWICK_GOFORWARD_RAW="${CARDWICK_GOFORWARD_RAW}")
endforeach()
