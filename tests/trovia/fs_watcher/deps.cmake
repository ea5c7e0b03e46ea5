find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(TEST_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)

# Tests that run threads, run again under ThreadSanitizer.
set(CONCURRENCY_TESTS WatcherTest.WatchDriveKeepsTheIndexEqualToTheTree WatcherTest.FoldersWithoutAWatchAreCoveredByThePeriodicPass)
# The settings test changes the exclusions through the built program's --invoke.
set(TEST_BUILD_DEPS trovia_app)
set(TEST_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>")
