# The search tests index the search service's fixture tree.
find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS trovia_idx_store_indexing trovia_idx_store_init ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)
# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS Dispatch.* SettingsCommands.SimultaneousSettersInTwoProcessesKeepBothChanges
                      IndexingCommands.StartIndexingStartsOneRunWhoeverCallsFirst)
# The invoke test runs the built program; the upload tests run a log server.
set(TEST_BUILD_DEPS trovia_app)
set(TEST_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>" UPLOAD_SERVER="${CMAKE_CURRENT_LIST_DIR}/upload_server.py")
