#pragma once
// Drop files written line by line into a scratch directory, read into a fresh record.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "platform/console.h"
#include "platform/text.h"

class DropFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessiv-drop-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ConStartup();
    DropInfoReset();
    DoorInit();
  }
  void TearDown() override {
    for (const std::string& f : written_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }

  // Writes the lines, each followed by lineEnd, as dir/name; returns the path.
  Text WriteLines(const char* name, const std::vector<std::string>& lines, const char* lineEnd) {
    std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (const std::string& line : lines) std::fprintf(f, "%s%s", line.c_str(), lineEnd);
    std::fclose(f);
    written_.push_back(path);
    return Text(path);
  }

  std::string dir_;
  std::vector<std::string> written_;
};
