# BM_FirstCrawlOfTheProgram starts the built program.
set(BENCH_DEFINITIONS TROVIA_APP="$<TARGET_FILE:trovia_app>")
# The content benchmark compares the content search hits of two builds.
set(BENCH_DEPS trovia_idx_store_query)
