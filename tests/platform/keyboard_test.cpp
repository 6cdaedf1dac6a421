/*
 * Pushes keys into the machine's keyboard buffer and reads them back as the codes a local program
 * gets, where an extended key takes two reads: a zero, then its scan code. The fixture resets the
 * machine and then the keyboard before each test, so no key is carried from one test to the next.
 * Draining goes on for as long as a key is reported pressed, which includes a scan code still
 * owed.
 */
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"

namespace {

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineReset();
    KeyboardReset();
  }

  static std::vector<int> Drain() {
    std::vector<int> codes;
    while (LocalKeyPressed()) codes.push_back(LocalReadKey());
    return codes;
  }
};

TEST_F(KeyboardTest, ExtendedKeyGivesZeroThenScanCode) {
  KeyboardPushChar('a');
  KeyboardPushExtended(kScanF10);
  KeyboardPushChar(kKeyEsc);
  ASSERT_TRUE(LocalKeyPressed());
  EXPECT_EQ(LocalReadKey(), 'a');
  EXPECT_EQ(LocalReadKey(), kKeyNone);
  EXPECT_TRUE(LocalKeyPressed());  // the scan code is still owed
  EXPECT_EQ(LocalReadKey(), kScanF10);
  EXPECT_EQ(LocalReadKey(), kKeyEsc);
  EXPECT_FALSE(LocalKeyPressed());
}

TEST_F(KeyboardTest, NulCharacterComesAsTheBiosGivesIt) {
  KeyboardPushChar(0);
  KeyboardPushChar('x');
  EXPECT_EQ(Drain(), (std::vector<int>{kKeyNone, kScanCtrl2, 'x'}));
}

TEST_F(KeyboardTest, FullBufferDropsWholeKeysOnly) {
  for (int i = 0; i < 63; ++i) KeyboardPushChar('k');
  // Were half of this key stored, a lone zero would stand before 'z'.
  KeyboardPushExtended(kScanUp);  // needs two slots, one is left
  KeyboardPushChar('z');          // takes the last slot
  KeyboardPushChar('y');          // dropped
  const std::vector<int> codes = Drain();
  ASSERT_EQ(codes.size(), 64u);
  EXPECT_EQ(codes.back(), 'z');
  for (size_t i = 0; i + 1 < codes.size(); ++i) EXPECT_EQ(codes[i], 'k');
}

TEST_F(KeyboardTest, ResetEmptiesBuffer) {
  KeyboardPushExtended(kScanF1);
  EXPECT_EQ(LocalReadKey(), kKeyNone);
  // Only the zero has been read, so the reset must drop the owed half too.
  KeyboardReset();
  EXPECT_FALSE(LocalKeyPressed());
  KeyboardPushChar('q');
  EXPECT_EQ(LocalReadKey(), 'q');  // no stale scan code in front
}

}  // namespace
