# The main window, offscreen.
if(TARGET nebrulo_main_view)
    nebrulo_add_test(main_view_test ${CMAKE_CURRENT_LIST_DIR}/main_view_test.cpp LIBS nebrulo_main_view nebrulo_config)
endif()
