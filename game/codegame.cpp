// The code-breaking game: a hidden code of four pegs in six colours, ten tries, each
// try answered with black (right colour, right place) and white (right colour, wrong
// place) markers; and the sysop's chat, which F10 opens during play.
#include "game/codegame.h"

#include <cstring>

#include "doorkit/call.h"
#include "doorkit/chat.h"
#include "doorkit/dropinfo.h"
#include "doorkit/output.h"
#include "doorkit/screenfile.h"
#include "doorkit/statusline.h"
#include "game/prompts.h"
#include "game/scores.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/log.h"
#include "platform/timer.h"

namespace {

struct PegColor {
  uint8_t letter;
  int16_t color;
};
// In draw order: a draw of 0-5 picks one.
constexpr PegColor kPegColors[] = {
    {'Y', kYellow}, {'B', kLightBlue}, {'R', kLightRed},
    {'G', kLightGreen}, {'W', kWhite}, {'M', kLightMagenta},
};
constexpr uint32_t kColorCount = sizeof kPegColors / sizeof kPegColors[0];

// Work values of ScoreGuess: never a colour, never equal to each other.
constexpr int16_t kCodeCounted = -1;
constexpr int16_t kGuessMatched = -2;

constexpr uint8_t kHoleGlyph = 254;
constexpr uint8_t kMarkerGlyph = 221;

constexpr int16_t kBoardBackground = kLightGray;
constexpr int16_t kBlackMarkerColumn = 20;
constexpr int16_t kWhiteMarkerColumn = 25;
constexpr int16_t kCodeRow = 3;
constexpr int16_t kRowNumberColumn = 63;
constexpr int16_t kRowNumberRow = 7;
constexpr int16_t kRowNumberColor = kLightCyan + kBlinkOffset;
constexpr int16_t kWonColor = kYellow + kBlinkOffset;
constexpr int16_t kLostColor = kLightRed + kBlinkOffset;
constexpr int kMarkerSlots = 4;  // blanks that clear a row's markers

// GuessBoard row bytes past the four letters.
constexpr int kBlackByte = 5;
constexpr int kWhiteByte = 6;

struct CodeGameModule {
  CodeGame game;
};
CodeGameModule module;

CodeGame& G() { return module.game; }

int16_t PegColumn(int peg) { return static_cast<int16_t>(3 * peg + 5); }
int16_t PegRow(int row) { return static_cast<int16_t>(2 * row + 1); }
int16_t CodeColumn(int peg) { return static_cast<int16_t>(3 * peg + 29); }

// 0 when the key is not a peg letter.
int16_t LetterColor(uint8_t letter) {
  for (const PegColor& peg : kPegColors) {
    if (peg.letter == letter) return peg.color;
  }
  return 0;
}

uint8_t ColorLetter(int16_t color) {
  for (const PegColor& peg : kPegColors) {
    if (peg.color == color) return peg.letter;
  }
  return '?';
}

Text Repeated(uint8_t ch, int count) {
  Text t;
  for (int i = 0; i < count; ++i) t.Append(ch);
  return t;
}

void DrawAt(int16_t column, int16_t row, int16_t color, const Text& text) {
  DoorGotoXY(column, row);
  DoorColor(color, kBoardBackground);
  DoorWrite(text);
}

void DrawPeg(int peg, int row, int16_t color, uint8_t shown) {
  DrawAt(PegColumn(peg), PegRow(row), color, Repeated(shown, 1));
}

void DrawMarkers(int row, int black, int white) {
  DrawAt(kBlackMarkerColumn, PegRow(row), kBlack, Repeated(kMarkerGlyph, black));
  DrawAt(kWhiteMarkerColumn, PegRow(row), kWhite, Repeated(kMarkerGlyph, white));
}

// Every row up to the one being played, as far as it was entered.
void RedrawBoard() {
  for (int r = 1; r <= G().row; ++r) {
    const GuessRow& line = G().guessBoard[r];
    bool complete = true;
    for (int j = 1; j <= kPegs && complete; ++j) {
      complete = line[j] != 0;
      if (complete) {
        DrawPeg(j, r, LetterColor(line[j]), line[j]);
      } else {
        DrawPeg(j, r, kEmptyHole, kHoleGlyph);
      }
    }
    if (complete) DrawMarkers(r, line[kBlackByte] - '0', line[kWhiteByte] - '0');
  }
}

void DrawRowNumber() { DrawAt(kRowNumberColumn, kRowNumberRow, kRowNumberColor, DecimalText(G().row)); }

void ChatDuringPlay() {
  ChatScreen();
  ShowAnsiFile(kPlayScreen, false);
  RedrawBoard();
  DrawRowNumber();  // the board is whole again, so its current row is too
}

void RevealCode() {
  for (int i = 1; i <= kPegs; ++i) {
    const int16_t color = G().secretCode[i];
    DrawAt(CodeColumn(i), kCodeRow, color, Repeated(ColorLetter(color), 1));
  }
}

// The board's wait. The sysop's chat keys open the chat and the board comes back after
// it; keys without a character and a zero from the caller are dropped.
uint8_t GetGuessKey() {
  for (;;) {
    const CallEvent event = CallNextEvent(CallWaiter::kPrompt);
    StatusFollow(event);
    switch (event.kind) {
      case CallEventKind::kKey:
        if (!event.extended && event.key != kKeyNone) return event.key;
        break;
      case CallEventKind::kChat: ChatDuringPlay(); break;
      case CallEventKind::kWarning: break;
      case CallEventKind::kEnd: EndCall(event.reason);
    }
  }
}

bool IsPegKey(uint8_t key) { return key == kKeyBackspace || key == kKeyEsc || LetterColor(key) != 0; }

uint8_t ReadPegKey() { return ReadUpperKeyUntil(GetGuessKey, IsPegKey); }

// One row's four pegs; false when the player gives up with ESC.
bool EnterRow() {
  CodeGame& g = G();
  DrawRowNumber();
  int col = 1;
  while (col <= kPegs) {
    const uint8_t key = ReadPegKey();
    if (key == kKeyEsc) return false;
    if (key == kKeyBackspace) {
      if (col > 1) --col;
      g.guess[col] = kEmptyHole;
      g.guessBoard[g.row][col] = 0;  // so a redraw shows the hole the screen shows
      DrawPeg(col, g.row, kEmptyHole, kHoleGlyph);
    } else {
      g.guess[col] = LetterColor(key);
      DrawPeg(col, g.row, g.guess[col], key);
      g.guessBoard[g.row][col] = key;
      ++col;
    }
  }
  return true;
}

void ScoreRow() {
  CodeGame& g = G();
  ScoreGuess();
  g.guessBoard[g.row][kBlackByte] = static_cast<uint8_t>('0' + g.black);
  g.guessBoard[g.row][kWhiteByte] = static_cast<uint8_t>('0' + g.white);
  DrawMarkers(g.row, g.black, g.white);
}

void AnnounceOutcome() {
  if (G().won) {
    const int16_t written = ShowMessage(kWonColor, true, "Congratulations!  You Guessed It!  ");
    // Entered before the key is awaited: whatever ends the call at that wait finds the
    // win in the table, and in the log.
    const bool ranked = SaveWin(G().row);
    LogEvent((Text("Win: \"") + PrintableName(dropInfo.alias) + Text("\" in ") + DecimalText(G().row - 1) +
              Text(" tries")).view());
    WaitAndErase(written);
    if (ranked) AnnounceRanked();
  } else {
    ShowMessageAndWait(kLostColor, false, "Sorry, You Did Not Guess It!  ");
  }
}

bool IsPlayAgainAnswer(uint8_t key) { return key == 'Y' || key == 'N' || key == kKeyEnter; }

uint8_t AskPlayAgain() {
  DoorGotoXY(kMessageColumn, kMessageRow);
  DoorColor(kLightGray, kBlack);
  const Text question("Play Again? [Y/n]");
  DoorWrite(question);
  const uint8_t key = ReadUpperKeyUntil(PromptKey, IsPlayAgainAnswer);
  DoorEraseBack(static_cast<int16_t>(question.size()));
  return key;
}

void ResetBoard() {
  DoorColor(kDarkGray, kBoardBackground);
  DoorGotoXY(kRowNumberColumn, kRowNumberRow);
  DoorWrite("  ");
  const Text hole = Repeated(kHoleGlyph, 1);
  const Text blanks = Repeated(' ', kMarkerSlots);
  for (int r = 1; r <= kRows; ++r) {
    for (int j = 1; j <= kPegs; ++j) {
      DoorGotoXY(PegColumn(j), PegRow(r));
      DoorWrite(hole);
    }
    DoorGotoXY(kBlackMarkerColumn, PegRow(r));
    DoorWrite(blanks);
    DoorGotoXY(kWhiteMarkerColumn, PegRow(r));
    DoorWrite(blanks);
  }
  for (int i = 1; i <= kPegs; ++i) {
    DoorGotoXY(CodeColumn(i), kCodeRow);
    DoorWrite(hole);
  }
}

}  // namespace

bool quitFlag = false;

CodeGame& CodeGameState() { return G(); }

void CodeGameStartup() { module = CodeGameModule{}; }

void MakeSecretCode() {
  for (int i = 1; i <= kPegs; ++i) G().secretCode[i] = kPegColors[Random(kColorCount)].color;
}

void ScoreGuess() {
  CodeGame& g = G();
  int16_t code[kPegs + 1];
  std::memcpy(code, g.secretCode, sizeof code);
  g.black = 0;
  g.white = 0;
  for (int i = 1; i <= kPegs; ++i) {
    if (code[i] == g.guess[i]) {
      code[i] = kCodeCounted;
      g.guess[i] = kGuessMatched;
      ++g.black;
    }
  }
  for (int i = 1; i <= kPegs; ++i) {
    for (int j = 1; j <= kPegs; ++j) {
      if (g.guess[i] == code[j]) {
        code[j] = kCodeCounted;
        ++g.white;
        break;
      }
    }
  }
  if (g.black >= kPegs) g.won = true;
}

void PlayGame() {
  CodeGame& g = G();
  g.won = false;
  std::memset(g.guessBoard, 0, sizeof g.guessBoard);
  MakeSecretCode();
  bool giveUp = false;
  g.row = 1;
  while (!g.won && !giveUp && g.row <= kRows) {
    giveUp = !EnterRow();
    if (!giveUp) {
      ScoreRow();
      ++g.row;
    }
  }
  RevealCode();
  AnnounceOutcome();
  quitFlag = AskPlayAgain() == 'N';
  if (!quitFlag) ResetBoard();
}
