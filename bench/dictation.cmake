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

# Links the loader alone, so that opening the module maps the speech libraries
# for the first time, as in the program.
cardwick_add_bench(bench_speech_module SOURCES bench_speech_module.cpp LIBS cardwick_speech_core)
target_compile_definitions(bench_speech_module PRIVATE
    CARDWICK_SPEECH_MODULE_PATH="$<TARGET_FILE:cardwick_speech_module>")
add_dependencies(bench_speech_module cardwick_speech_module)

# The library directly, to tell the model's mapped pages from its heap.
pkg_check_modules(BENCH_POCKETSPHINX REQUIRED pocketsphinx)
pkg_get_variable(bench_pocketsphinx_modeldir pocketsphinx modeldir)
cardwick_add_bench(bench_speech_model_mapping SOURCES bench_speech_model_mapping.cpp
    LIBS Qt6::Core ${BENCH_POCKETSPHINX_LINK_LIBRARIES})
target_include_directories(bench_speech_model_mapping SYSTEM PRIVATE
    ${BENCH_POCKETSPHINX_INCLUDE_DIRS})
target_compile_definitions(bench_speech_model_mapping PRIVATE
    POCKETSPHINX_MODELDIR="${bench_pocketsphinx_modeldir}")

# The program's path: the module, Qt Multimedia and PulseAudio, at the real
# idle period.
cardwick_add_bench(bench_dictation_module_memory SOURCES bench_dictation_module_memory.cpp
    LIBS cardwick_dictation cardwick_speech_core Qt6::Test)
target_compile_definitions(bench_dictation_module_memory PRIVATE
    CARDWICK_GOFORWARD_RAW="${CARDWICK_GOFORWARD_RAW}"
    CARDWICK_SPEECH_MODULE_PATH="$<TARGET_FILE:cardwick_speech_module>")
add_dependencies(bench_dictation_module_memory cardwick_speech_module)
