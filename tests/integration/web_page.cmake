# The web page in a real browser (chromium through chromium-driver and python3-selenium),
# phone-sized, against the headless program with the simulated box; the server's refusals
# without a browser. Skipped (77) when the browser or its driver is missing.
add_test(NAME web_page COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/web/web_page_test.py $<TARGET_FILE:nebrulo>)
set_tests_properties(web_page PROPERTIES LABELS integration TIMEOUT 300 SKIP_RETURN_CODE 77
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
