# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS TimeLimitedCredentialStore.* NotifierTest.*)
