set(CARDWICK_RENDER_DIR "${CMAKE_BINARY_DIR}/renders")
cardwick_add_test(tst_cardrender SOURCES tst_cardrender.cpp LIBS cardwick_card GUI)
target_compile_definitions(tst_cardrender PRIVATE CARDWICK_RENDER_DIR="${CARDWICK_RENDER_DIR}")
cardwick_add_test(tst_cardpanel SOURCES tst_cardpanel.cpp LIBS cardwick_card GUI)
cardwick_add_test(tst_boundedtextview SOURCES tst_boundedtextview.cpp LIBS cardwick_card GUI)
cardwick_add_test(tst_cardcontentview SOURCES tst_cardcontentview.cpp LIBS cardwick_card GUI)
cardwick_add_test(tst_rootcontainer SOURCES tst_rootcontainer.cpp LIBS cardwick_card GUI)
cardwick_add_test(tst_cardpanel_x11 SOURCES tst_cardpanel_x11.cpp LIBS cardwick_card PkgConfig::XCB X11)
target_compile_definitions(tst_cardpanel_x11 PRIVATE CARDWICK_RENDER_DIR="${CARDWICK_RENDER_DIR}")
file(MAKE_DIRECTORY ${CARDWICK_RENDER_DIR})

# The views follow the desktop's portal over the session bus; with DISPLAY
# set, libdbus would otherwise start a bus of its own that outlives the test.
foreach(test tst_cardrender tst_cardpanel tst_boundedtextview tst_cardcontentview
             tst_rootcontainer tst_cardpanel_x11)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent")
endforeach()
