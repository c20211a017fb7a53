#pragma once
// The program's own string table (sorted by id, immutable).
//
// A language module replaces the whole table, number by number. Texts of our own numbers, which no language
// module holds, are written OWN(number, text) in the table: where the module in use lacks one of them, the
// program's own table gives it. Numbers from 30000 on are ours alone; an own text inside a form's block of
// numbers must be marked all the same. A test checks every number the code asks for against the numbers a
// language module holds and the marked ones.
struct TextEntry {
    int Id;
    const char *Text; // UTF-8
    bool Own = false; // a number of our own: no language module holds it
};
extern const TextEntry EnglishTexts[];
extern const int EnglishTextCount;

// The table's entry of that number, or nullptr.
const TextEntry *FindTextEntry(int id);
// Whether the number is marked own in the table.
bool IsOwnTextNumber(int id);
