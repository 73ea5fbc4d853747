# The main window, offscreen.
nebrulo_add_test(main_view_test ${CMAKE_CURRENT_LIST_DIR}/main_view_test.cpp LIBS nebrulo_main_view nebrulo_config
    Qt6::Test)
# The target panel, the status panel and the alignment window, offscreen.
nebrulo_add_test(panels_test ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp LIBS nebrulo_main_view nebrulo_config
    Qt6::Test)
# Every window of the program in the night-vision theme, offscreen.
nebrulo_add_test(night_vision_test ${CMAKE_CURRENT_LIST_DIR}/night_vision_test.cpp LIBS nebrulo_program)
# The Tonight panel and the target panel's details, offscreen.
nebrulo_add_test(tonight_panel_test ${CMAKE_CURRENT_LIST_DIR}/tonight_panel_test.cpp LIBS nebrulo_main_view
    nebrulo_config)
