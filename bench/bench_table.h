#pragma once
// The one table that `make bench` prints: every figure beside the reference measured in
// the same run, their ratio, and the goal it is held to. bench_door prints the head;
// every benchmark program adds its rows through BenchRow.
#include <algorithm>
#include <cstdio>
#include <string>

struct BenchFigure {
  std::string name;       // what is measured
  std::string measured;   // the door's figure, with its unit
  std::string reference;  // what it is compared with, measured in the same run
  std::string ratio;      // measured against reference, as the goal states it
  std::string goal;       // the goal, with "met" or "NOT met" after it; empty: none
};

inline void BenchHeader() {
  std::printf("| %-24s | %-22s | %-30s | %-12s | %-34s |\n", "figure", "door", "reference", "ratio", "goal");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(26, '-').c_str(), std::string(24, '-').c_str(),
              std::string(32, '-').c_str(), std::string(14, '-').c_str(), std::string(36, '-').c_str());
  std::fflush(stdout);
}

inline void BenchRow(const BenchFigure& f) {
  std::printf("| %-24s | %-22s | %-30s | %-12s | %-34s |\n", f.name.c_str(), f.measured.c_str(),
              f.reference.c_str(), f.ratio.c_str(), f.goal.c_str());
  std::fflush(stdout);
}

// The goal's text with its verdict.
inline std::string BenchGoal(const std::string& goal, bool met) { return goal + (met ? ", met" : ", NOT met"); }

// A verdict from several runs: met or NOT met only when the best and the worst run agree,
// else the spread straddles the goal and the figure cannot say.
inline std::string BenchGoalOfRuns(const std::string& goal, bool bestMet, bool worstMet) {
  if (bestMet != worstMet) return goal + ", within noise";
  return BenchGoal(goal, worstMet);
}

// Runs' figures: their median and spread.
struct BenchSpread {
  double low = 0;
  double median = 0;
  double high = 0;
};

template <typename Values>
BenchSpread BenchSpreadOf(Values values) {
  std::sort(values.begin(), values.end());
  return {values.front(), values[values.size() / 2], values.back()};
}

template <typename... Args>
std::string BenchFormat(const char* fmt, Args... args) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}
