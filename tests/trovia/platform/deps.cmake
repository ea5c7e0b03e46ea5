# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS TimeLimitedCredentialStore.* NotifierTest.*)
# The modules the loader's test loads, beside the test executables.
set(TEST_BUILD_DEPS trovia_network trovia_archive)
