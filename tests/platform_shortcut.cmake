# The global-shortcut facility.
cardwick_add_test(tst_X11Shortcut
    SOURCES platform_shortcut/tst_X11Shortcut.cpp
    LIBS cardwick_shortcut Qt6::Gui
    X11)
