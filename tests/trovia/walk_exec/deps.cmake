# The fixture tree's documents are built with the extraction tests' zip writer.
find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)

# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS QueueSetupTest.EmptyEnqueueTouchesNeitherLockNorDatabase QueueSetupTest.ProducersAndATakerSeeEveryItemOnceInIdOrder
    CrawlTest.* CrawlExclusionFollow.*)
