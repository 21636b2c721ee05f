// Reading the motor trace of torvin-sim (--trace FILE.csv): columns by name, rows as numbers.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scenario {

class MotorTrace {
 public:
  explicit MotorTrace(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line)) names_ = split(line);
    while (std::getline(in, line)) {
      std::vector<double> row;
      for (const std::string& cell : split(line)) row.push_back(std::strtod(cell.c_str(), nullptr));
      if (row.size() == names_.size()) rows_.push_back(row);
    }
  }

  size_t size() const { return rows_.size(); }
  bool has(const std::string& name) const { return index(name) >= 0; }
  double at(size_t row, const std::string& name) const { return rows_[row][static_cast<size_t>(index(name))]; }
  double time(size_t row) const { return at(row, "time_s"); }

  // Mean of a column over rows with from_s <= time_s < to_s (NaN when there is none).
  double mean(const std::string& name, double from_s, double to_s) const {
    double sum = 0;
    int n = 0;
    for (size_t r = 0; r < rows_.size(); r++) {
      if (time(r) >= from_s && time(r) < to_s) {
        sum += at(r, name);
        n++;
      }
    }
    return n > 0 ? sum / n : std::nan("");
  }

  // First time at or after from_s at which the column reaches the value (negative when never).
  double first_time_at_least(const std::string& name, double value, double from_s = 0) const {
    for (size_t r = 0; r < rows_.size(); r++) {
      if (time(r) >= from_s && at(r, name) >= value) return time(r);
    }
    return -1;
  }

 private:
  static std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream ss(line);
    std::string cell;
    while (std::getline(ss, cell, ',')) cells.push_back(cell);
    return cells;
  }
  int index(const std::string& name) const {
    for (size_t i = 0; i < names_.size(); i++) {
      if (names_[i] == name) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<std::string> names_;
  std::vector<std::vector<double>> rows_;
};

}  // namespace scenario
