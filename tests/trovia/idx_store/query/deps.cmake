find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS trovia_idx_store_indexing trovia_idx_store_init ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)
# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS SearchConcurrency.*)
