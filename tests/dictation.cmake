cardwick_add_test(tst_dictation SOURCES tst_dictation.cpp FakeSpeechBackends.h
    LIBS cardwick_dictation cardwick_speech)
