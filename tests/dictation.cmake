cardwick_add_test(tst_dictation SOURCES tst_dictation.cpp FakeSpeechBackends.h
    LIBS cardwick_dictation cardwick_speech)

find_package(PkgConfig REQUIRED)
pkg_get_variable(pocketsphinx_datadir pocketsphinx datadir)
# pocketsphinx-testdata: a recorded voice saying "go forward ten meters".
find_file(CARDWICK_GOFORWARD_RAW goforward.raw
    PATHS ${pocketsphinx_datadir}/test/data /usr/share/pocketsphinx/test/data NO_DEFAULT_PATH)
cardwick_add_test(tst_pocketsphinxrecognizer SOURCES tst_pocketsphinxrecognizer.cpp
    LIBS cardwick_dictation cardwick_speech)
target_compile_definitions(tst_pocketsphinxrecognizer PRIVATE
    CARDWICK_GOFORWARD_RAW="${CARDWICK_GOFORWARD_RAW}")

cardwick_add_test(tst_qtaudiocapture SOURCES tst_qtaudiocapture.cpp PrivatePulseServer.h
    LIBS cardwick_dictation cardwick_speech)
target_compile_definitions(tst_qtaudiocapture PRIVATE
    CARDWICK_GOFORWARD_RAW="${CARDWICK_GOFORWARD_RAW}")

# A sound server that is missing, and one that accepts and never answers.
foreach(variant missingserver hungserver)
    cardwick_add_test(tst_qtaudiocapture_${variant} SOURCES tst_qtaudiocapturefailure.cpp
        LIBS cardwick_dictation cardwick_speech)
    target_compile_definitions(tst_qtaudiocapture_${variant} PRIVATE
        CARDWICK_HUNG_SERVER=$<STREQUAL:${variant},hungserver>)
endforeach()

# The module as the program loads it; links the loader alone, as the program does.
cardwick_add_test(tst_speechmodule SOURCES tst_speechmodule.cpp PrivatePulseServer.h
    LIBS cardwick_dictation cardwick_speech_core)
target_compile_definitions(tst_speechmodule PRIVATE
    CARDWICK_GOFORWARD_RAW="${CARDWICK_GOFORWARD_RAW}"
    CARDWICK_BINARY="$<TARGET_FILE:cardwick>"
    CARDWICK_SPEECH_MODULE_PATH="$<TARGET_FILE:cardwick_speech_module>"
    CARDWICK_SPEECH_MODULE_RELATIVE="${CARDWICK_SPEECH_MODULE_DIR}/cardwick-speech.so"
    CARDWICK_QTCORE_PATH="$<TARGET_FILE:Qt6::Core>")
add_dependencies(tst_speechmodule cardwick cardwick_speech_module)
