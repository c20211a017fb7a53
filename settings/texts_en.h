#pragma once
// The program's own string table (sorted by id, immutable).
struct TextEntry {
    int Id;
    const char *Text; // UTF-8
};
extern const TextEntry EnglishTexts[];
extern const int EnglishTextCount;
