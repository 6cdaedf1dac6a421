// The board screen file and the game's drawing agree: every peg, marker, the row number and
// the messages land on the cells the board leaves for them, in their colours.
#include <gtest/gtest.h>

#include "tests/support/board_layout.h"
#include "tests/support/door_process.h"

namespace {

constexpr int kStartMs = 8000;
constexpr char32_t kHole = U'\u25A0';    // CP437 254
constexpr char32_t kMarker = U'\u258C';  // CP437 221
constexpr uint8_t kGreyBackground = 0x70;

uint8_t Background(const VtScreen::Cell& cell) { return cell.attr & 0x70; }

class LocalBoard : public ::testing::Test {
 protected:
  LocalBoard() : door_(Options()) {}
  static DoorOptions Options() {
    DoorOptions options;
    options.dropFile = MakeDoorSys(false);
    return options;
  }
  void StartGame() {
    ASSERT_TRUE(door_.WaitFor([&] { return door_.sysop().Row(25).find("F10 To Chat") != std::string::npos; }, kStartMs));
    door_.WaitFor(nullptr, 1700);
    door_.TypeSysop("p");
    door_.Settle();
  }
  VtScreen& screen() { return door_.sysop(); }
  DoorProcess door_;
};

TEST_F(LocalBoard, BoardLeavesGreyCellsForEveryPegAndMarker) {
  StartGame();
  for (int row = 1; row <= 10; ++row) {
    const int y = kGuessRow[row];
    for (int peg = 1; peg <= 4; ++peg) {
      EXPECT_EQ(screen().At(kPegColumn[peg], y).ch, kHole) << "peg " << peg << " row " << row << "\n" << screen().Dump();
      EXPECT_EQ(Background(screen().At(kPegColumn[peg], y)), kGreyBackground);
    }
    for (int marker = 0; marker < kMarkerCells; ++marker) {
      EXPECT_EQ(Background(screen().At(kBlackMarkerColumn + marker, y)), kGreyBackground) << marker << "," << y;
      EXPECT_EQ(Background(screen().At(kWhiteMarkerColumn + marker, y)), kGreyBackground) << marker << "," << y;
    }
  }
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(screen().At(kCodeColumn[i], kCodeRow).ch, kHole) << "hidden peg " << i;
  EXPECT_EQ(Background(screen().At(kRowNumberColumn, kRowNumberRow)), kGreyBackground);
  EXPECT_EQ(screen().At(kRowNumberColumn, kRowNumberRow).ch, U'1');
  EXPECT_EQ(screen().At(kRowNumberColumn, kRowNumberRow).attr, 0x80 | kGreyBackground | 0x0B) << "blinking light cyan on grey";
}

TEST_F(LocalBoard, PegsMarkersAndMessagesLandInTheirColours) {
  StartGame();
  door_.TypeSysop("YBRG");
  door_.Settle();
  const struct {
    int col;
    char32_t letter;
    uint8_t foreground;
  } pegs[] = {{8, U'Y', 14}, {11, U'B', 9}, {14, U'R', 12}, {17, U'G', 10}};
  for (const auto& peg : pegs) {
    EXPECT_EQ(screen().At(peg.col, 3).ch, peg.letter);
    EXPECT_EQ(screen().At(peg.col, 3).attr, kGreyBackground | peg.foreground);
  }
  for (int col = 20; col < 29; ++col) {
    const auto cell = screen().At(col, 3);
    if (cell.ch != kMarker) continue;
    EXPECT_EQ(cell.attr, kGreyBackground | (col < 24 ? 0x00 : 0x0F)) << col;
  }
  EXPECT_EQ(screen().At(kRowNumberColumn, kRowNumberRow).ch, U'2');
  door_.TypeSysop("\x1b");
  ASSERT_TRUE(door_.WaitForSysop("Sorry, You Did Not Guess It!  Press A Key")) << screen().Dump();
  EXPECT_EQ(screen().At(kMessageAtColumn, kMessageAtRow).ch, U'S');
  EXPECT_EQ(screen().At(kMessageAtColumn, kMessageAtRow).attr, 0x80 | 0x0C) << "blinking light red on black";
  for (int i = 1; i <= 4; ++i) EXPECT_NE(screen().At(kCodeColumn[i], kCodeRow).ch, kHole) << "the code is revealed";
  door_.TypeSysop(" ");
  ASSERT_TRUE(door_.WaitForSysop("Play Again? [Y/n]"));
  EXPECT_EQ(screen().At(kMessageAtColumn, kMessageAtRow).ch, U'P');
  door_.TypeSysop("n");
  door_.Settle();
  door_.TypeSysop("q");
  EXPECT_EQ(door_.WaitExit(kStartMs), 0);
}

}  // namespace
