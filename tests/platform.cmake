cardwick_add_test(tst_userdefaults SOURCES tst_userdefaults.cpp LIBS cardwick_platform)
cardwick_add_test(tst_appearance SOURCES tst_appearance.cpp LIBS cardwick_platform Qt6::DBus GUI)
cardwick_add_test(tst_WindowSystem SOURCES platform_window/tst_WindowSystem.cpp
    LIBS cardwick_platform GUI)
