#pragma once
// Shared set-up of the game's tests: a fresh machine, console and door kit, local mode
// with ANSI, in a scratch directory of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "doorkit/ansi.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "game/codegame.h"
#include "game/door.h"
#include "game/prompts.h"
#include "game/scores.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/runtime.h"
#include "platform/timer.h"
#include "serial/comdrv.h"
#include "tests/support/console_attr.h"
#include "tests/support/door_kit_reset.h"


inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The text of a row of the console from col, count cells long.
inline std::string ScreenText(int col, int row, int count) { return ConsoleText(row, col, col + count - 1); }

inline void PushKeys(const std::string& keys) {
  for (char c : keys) KeyboardPushChar(static_cast<uint8_t>(c));
}

// Keys still waiting on the local keyboard (they are taken).
inline int DrainKeys() {
  int n = 0;
  while (LocalKeyPressed()) {
    LocalReadKey();
    ++n;
  }
  return n;
}

class GameFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tessiv-game-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    oldDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);

    ResetDoorKit();
    RuntimeThrowOnHalt(true);
    GameStartup();
    dropInfo.ansiEnabled = true;
  }

  void TearDown() override {
    RuntimeThrowOnHalt(false);
    std::filesystem::current_path(oldDir_);
    std::filesystem::remove_all(dir_);
  }

  // A screen file in the scratch directory.
  static void WriteScreen(const char* name, const std::string& bytes) { WriteBytes(name, bytes); }

  std::filesystem::path dir_;
  std::filesystem::path oldDir_;
};
