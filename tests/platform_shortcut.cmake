# The global-shortcut facility.
cardwick_add_test(tst_KeyCombination
    SOURCES platform_shortcut/tst_KeyCombination.cpp
    LIBS cardwick_shortcut
    GUI)
cardwick_add_test(tst_GlobalShortcut
    SOURCES platform_shortcut/tst_GlobalShortcut.cpp
    LIBS cardwick_shortcut
    GUI)
cardwick_add_test(tst_X11Shortcut
    SOURCES platform_shortcut/tst_X11Shortcut.cpp
    LIBS cardwick_shortcut cardwick_platform
    X11)
cardwick_add_test(tst_PortalShortcut
    SOURCES platform_shortcut/tst_PortalShortcut.cpp
    LIBS cardwick_shortcut Qt6::DBus)
pkg_check_modules(TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
cardwick_add_test(tst_GnomeCustomShortcut
    SOURCES platform_shortcut/tst_GnomeCustomShortcut.cpp
    LIBS cardwick_shortcut PkgConfig::TEST_GIO)
