# The fixture tree's documents are built with the extraction tests' zip writer.
find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD trovia_idx_store_tokenization tessera_collector)

# Each program start runs the crawl's threads in a child process.
set(CONCURRENCY_TESTS IndexingRun.*)
