/*
 * Logs from four threads at once through a test sink and checks that no line is lost or split and
 * that each has its date prefix.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogTest, LinesCarryTheDatePrefixAndStayWholeUnderConcurrency) {
  std::mutex mu;
  std::vector<std::string> lines;
  base::SetLogSinkForTesting([&](std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.emplace_back(line);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) base::Logf("[DEBUG] thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // The sink holds mu and lines by reference, so it is replaced before they go out of scope.
  base::SetLogSinkForTesting(nullptr);

  ASSERT_EQ(lines.size(), 200u);
  std::regex form(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} \[DEBUG\] thread \d line \d+\n$)");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_match(l, form)) << l;
}

}  // namespace
