#pragma once
// The program's own string table (sorted by id, immutable).
struct TextEntry {
    int Id;
    const char *Text; // UTF-8
};
extern const TextEntry EnglishTexts[];
extern const int EnglishTextCount;

// Texts of our own numbers, which no language module holds: where the module in use lacks one, the
// program's own table gives it.
// Numbers from this one on are all the program's own.
inline constexpr int kFirstOwnTextNumber = 30000;
bool IsOwnTextNumber(int id);
