find_package(BZip2 REQUIRED)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
set(BENCH_DEPS ZLIB::ZLIB BZip2::BZip2 PkgConfig::ZSTD)
set(BENCH_DEFINITIONS TROVIA_PDF_HELPER="$<TARGET_FILE:trovia-pdf-text>")
