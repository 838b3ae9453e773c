# The two preferences and start at login.
cardwick_add_test(tst_settings
    SOURCES settings/tst_settings.cpp
    LIBS cardwick_settings)
