cardwick_add_test(tst_keymonitor GUI
    SOURCES controller/tst_keymonitor.cpp
    LIBS cardwick_controller)

cardwick_add_test(tst_cardcontroller GUI
    SOURCES controller/tst_cardcontroller.cpp
    LIBS cardwick_controller)
