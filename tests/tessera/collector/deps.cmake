set(TEST_DEPS tessera_indexer tessera_index tessera_log)
# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS TopScoreCollector.SingleThreadAndPoolGiveTheSameHits)
