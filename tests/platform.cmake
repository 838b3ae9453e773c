cardwick_add_test(tst_userdefaults SOURCES tst_userdefaults.cpp LIBS cardwick_platform)
cardwick_add_test(tst_appearance SOURCES tst_appearance.cpp LIBS cardwick_platform Qt6::DBus GUI)
