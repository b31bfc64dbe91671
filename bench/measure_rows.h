// Generated rows of the registry's personal measures, the same for the engine
// and SQLite in the benchmarks that load them.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace bench {

struct Row {
  int32_t persnum;
  int32_t date;  // days since 0001-01-01, as DATE fields hold them
  int32_t measure;
  int32_t condition;
  double data;
};

// `count` rows over `patients` patients; each value in [0, data_limit).
inline std::vector<Row> MakeRows(int32_t count, int32_t patients, double data_limit) {
  std::mt19937 random(20261213);
  std::vector<Row> rows(static_cast<size_t>(count));
  const auto hundredths = static_cast<uint32_t>(data_limit * 100);
  for (Row& r : rows) {
    r.persnum = static_cast<int32_t>(random() % static_cast<uint32_t>(patients)) + 1;
    r.date = 733000 + static_cast<int32_t>(random() % 6000);
    r.measure = static_cast<int32_t>(random() % 10);
    r.condition = static_cast<int32_t>(random() % 5);
    r.data = static_cast<double>(random() % hundredths) / 100.0;
  }
  return rows;
}

}  // namespace bench
