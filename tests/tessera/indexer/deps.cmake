set(TEST_DEPS tessera_reader tessera_log)
# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS DeleteQueueConcurrencyTest.* StamperTest.CountsFromItsStartWithoutDuplicatesAcrossThreads
    SegmentWriterConcurrency.*)
