// A content-queue file with damage that opening it does not notice: rows are
// written through the queue itself, then four pages in the middle of the table
// are overwritten. Shared by the queue's and the queue set-up's tests.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/content_queue/content_queue.h"

namespace tessera::testing {

// Writes `rows` queued files ("/d/f<i>.txt") to a new queue at `path` and damages
// it. Check the result with ASSERT_NO_FATAL_FAILURE.
inline void write_damaged_queue_file(const std::string& path, int rows = 5000) {
  namespace cq = trovia::content_queue;
  {
    auto queue = cq::ContentQueue::open(path);
    ASSERT_TRUE(queue) << queue.error().message();
    for (int from = 0; from < rows; from += 1000) {
      std::vector<cq::ContentQueueItem> batch;
      for (int i = from; i < from + 1000 && i < rows; ++i)
        batch.push_back({"/d/f" + std::to_string(i) + ".txt", "txt", "f" + std::to_string(i) + ".txt"});
      ASSERT_TRUE(cq::queue_insert_batch(**queue, batch));
    }
  }  // closing folds the log into the file
  constexpr std::size_t kPage = 4096;  // SQLite's default page size
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekg(0, std::ios::end);
  const auto pages = static_cast<std::size_t>(file.tellg()) / kPage;
  ASSERT_GT(pages, 12u) << "too few rows to damage the middle of the table";
  file.seekp(static_cast<std::streamoff>(pages / 2 * kPage));
  file << std::string(4 * kPage, '\xa5');
  ASSERT_TRUE(file.good());
}

}  // namespace tessera::testing
