# BM_FirstCrawlOfTheProgram starts the built program.
set(BENCH_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>")
