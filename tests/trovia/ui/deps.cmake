# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS Dispatch.* SettingsCommands.SimultaneousSettersInTwoProcessesKeepBothChanges)
# The invoke test runs the built program.
set(TEST_BUILD_DEPS trovia_app)
set(TEST_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>")
