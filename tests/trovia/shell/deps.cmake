# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS SingleInstance.ASecondProcessHandsItsArgumentsAndFolderToTheFirst
                      SingleInstance.AnInvocationIsAnsweredByTheRunningInstance)
# A module as the desktop module loader takes one, beside one of another build.
add_library(trovia_fake_desktop_module MODULE ${dir}/fake_module/fake_desktop_module.cpp)
target_compile_definitions(trovia_fake_desktop_module PRIVATE TROVIA_FAKE_BUILD="fake-build")
set(TEST_BUILD_DEPS trovia_fake_desktop_module)
set(TEST_DEFINITIONS FAKE_DESKTOP_MODULE="$<TARGET_FILE:trovia_fake_desktop_module>")
# The real program under Xvfb, driven by WebKitWebDriver; its screenshot lands in
# test-output/shell of the build folder.
if(TROVIA_DISPLAY_TESTS)
  list(APPEND TEST_BUILD_DEPS trovia_app)
  add_test(NAME shell.webdriver
           COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" python3 ${dir}/webdriver_shell_test.py
                   $<TARGET_FILE:trovia_app> ${CMAKE_BINARY_DIR}/test-output/shell)
  set_tests_properties(shell.webdriver PROPERTIES LABELS shell TIMEOUT 300)
  # The whole road: the program indexes a fixture tree, typing a name finds it.
  add_test(NAME shell.webdriver_search
           COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" python3 ${dir}/webdriver_search_test.py
                   $<TARGET_FILE:trovia_app> ${CMAKE_BINARY_DIR}/test-output/shell)
  set_tests_properties(shell.webdriver_search PROPERTIES LABELS shell TIMEOUT 300)
  # The search page with real X input (xdotool) under openbox, which the test starts:
  # clicks, typing, filters, the pager, the row menu and the sidebar, the window staying put.
  add_test(NAME shell.real_input
           COMMAND xvfb-run -a -s "-screen 0 1920x1080x24" python3 ${dir}/real_input_test.py
                   $<TARGET_FILE:trovia_app> ${CMAKE_BINARY_DIR}/test-output/shell)
  set_tests_properties(shell.real_input PROPERTIES LABELS shell TIMEOUT 300)
  # `trovia --invoke` while the program runs and holds the index.
  add_test(NAME shell.invoke_beside_program
           COMMAND xvfb-run -a -s "-screen 0 1280x800x24" python3 ${dir}/invoke_beside_program_test.py
                   $<TARGET_FILE:trovia_app>)
  set_tests_properties(shell.invoke_beside_program PROPERTIES LABELS shell TIMEOUT 300)
endif()
