#pragma once
// What a page must hold to go into the help file: a title and at least HelpPageMinimumWords words of text
// in its body. The build checks every page of the help contexts' table against this (helpproject.cpp) and
// fails for a page below it. Plain C++ only: the project generator is built without Qt.
#include <cstddef>
#include <algorithm>
#include <cctype>
#include <string>

inline constexpr std::size_t HelpPageMinimumWords = 120;

// The words of a page's body as the reader sees them: every tag counts as a space, so words that only
// a tag separates are two. A page without a body tag counts all its text.
inline std::size_t HelpPageWords(const std::string &html)
{
    std::string lower(html);
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    std::size_t from = 0, to = html.size();
    if (const std::size_t open = lower.find("<body"); open != std::string::npos) {
        from = std::min(lower.find('>', open), html.size() - 1) + 1;
        if (const std::size_t close = lower.rfind("</body"); close != std::string::npos && close >= from)
            to = close;
    }
    std::size_t words = 0;
    bool inTag = false, inWord = false;
    for (std::size_t i = from; i < to; ++i) {
        const char c = html[i];
        if (inTag || c == '<' || std::isspace(static_cast<unsigned char>(c))) {
            if (c == '<')
                inTag = true;
            else if (c == '>')
                inTag = false;
            inWord = false;
        } else if (!inWord) {
            ++words;
            inWord = true;
        }
    }
    return words;
}
