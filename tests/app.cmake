# The real program under Xvfb with a window manager, driven with xdotool.
cardwick_add_test(tst_e2e X11 TIMEOUT 600
    SOURCES app/tst_e2e.cpp
    LIBS Qt6::Core Qt6::DBus PkgConfig::XCB)
target_compile_definitions(tst_e2e PRIVATE CARDWICK_BINARY="$<TARGET_FILE:cardwick>")
add_dependencies(tst_e2e cardwick)

cardwick_add_test(tst_shortcutsettings
    SOURCES app/tst_shortcutsettings.cpp
    LIBS cardwick_app)

cardwick_add_test(tst_singleinstance
    SOURCES app/tst_singleinstance.cpp
    LIBS cardwick_app)

# The shell of the real program: preferences, start at login, the tray seen
# over a private session bus with a real tray host.
cardwick_add_test(tst_shell_e2e X11 TIMEOUT 600
    SOURCES app/tst_shell_e2e.cpp
    LIBS Qt6::DBus PkgConfig::XCB)
target_compile_definitions(tst_shell_e2e PRIVATE CARDWICK_BINARY="$<TARGET_FILE:cardwick>")
add_dependencies(tst_shell_e2e cardwick)

cardwick_add_test(tst_statusitem
    SOURCES app/tst_statusitem.cpp
    LIBS cardwick_app
    GUI)

cardwick_add_test(tst_appdelegate
    SOURCES app/tst_appdelegate.cpp
    LIBS cardwick_app
    GUI)

# The real program on a headless Wayland compositor (sway with Xwayland).
cardwick_add_test(tst_waylandsession
    SOURCES app/tst_waylandsession.cpp
    LIBS Qt6::Core)
target_compile_definitions(tst_waylandsession PRIVATE CARDWICK_BINARY="$<TARGET_FILE:cardwick>"
    CARDWICK_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(tst_waylandsession cardwick)
