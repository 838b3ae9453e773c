# The preferences form and the shortcut recorder.
cardwick_add_test(tst_preferencesview
    SOURCES preferences/tst_preferencesview.cpp
    LIBS cardwick_preferences
    GUI)
