set(BENCH_DEPS SQLite::SQLite3 ZLIB::ZLIB tessera_json)
