#pragma once
// The board's cells on the 80x25 screen, written out as the layout gives them (not
// computed the way the game computes them), so the tests catch a formula gone wrong.
// Arrays are indexed from 1, like the pegs and rows they name.

// Peg j (1-4) of every guess row.
constexpr int kPegColumn[] = {0, 8, 11, 14, 17};
// Guess row r (1-10).
constexpr int kGuessRow[] = {0, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21};
// Hidden code peg i (1-4), all on one row.
constexpr int kCodeColumn[] = {0, 32, 35, 38, 41};
constexpr int kCodeRow = 3;
// Each guess row's markers: up to four black from column 20, four white from column 25.
constexpr int kBlackMarkerColumn = 20;
constexpr int kWhiteMarkerColumn = 25;
constexpr int kMarkerCells = 4;
// The current row's number, and the messages and prompts.
constexpr int kRowNumberColumn = 63;
constexpr int kRowNumberRow = 7;
constexpr int kMessageAtColumn = 31;
constexpr int kMessageAtRow = 22;
