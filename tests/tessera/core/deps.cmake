# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS Executor.* NamedThread.* ChannelTest.AFullChannelWaitsForRoom OneshotTest.* PagePool.ThreadsAcquireAndReleaseAtOnceWithoutSharingABlock)
# ICU is the reference the UTF-8 decoder is compared with.
set(TEST_DEPS PkgConfig::ICU)
