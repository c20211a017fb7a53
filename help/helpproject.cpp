// Writes the help file's project from the program's table of help contexts: the project file zira.hhp,
// the context map (alias.h, map.h), the contents tree toc.hhc and the keyword index index.hhk.
//   helpproject <folder of the pages> <folder to write into>
// Every page of the table must exist in the pages' folder with a title and the text helppage.h asks of a
// page; otherwise nothing is written and the exit code is 1. All names in the project are relative to the folder it is compiled in, so
// that the context map names pages inside the help file.
#include "help/helppage.h"
#include "settings/helpcontexts.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {
constexpr const char *ContentsPage = "contents.html";
constexpr const char *StyleSheet = "zira.css";

bool ReadFile(const std::string &path, std::string &out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

std::string Escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string SitemapEntry(const std::string &name, const std::string &page)
{
    return "<LI> <OBJECT type=\"text/sitemap\">\n<param name=\"Name\" value=\"" + Escape(name) +
           "\">\n<param name=\"Local\" value=\"" + page + "\">\n</OBJECT>\n";
}

std::string Lowered(const std::string &s)
{
    std::string out(s);
    for (char &c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The text between open and close (both lowered) in html, where lowered is html lowered: the first open,
// then everything up to the first `stop` character after it, which must begin close. False when there is
// no such text.
bool FindBetween(const std::string &html, const std::string &lowered, const std::string &open, char stop,
                 const std::string &close, std::string &text)
{
    const std::size_t from = lowered.find(open);
    if (from == std::string::npos)
        return false;
    const std::size_t begin = from + open.size();
    const std::size_t end = lowered.find(stop, begin);
    if (end == std::string::npos || lowered.compare(end, close.size(), close) != 0)
        return false;
    text = html.substr(begin, end - begin);
    return true;
}

bool Write(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    return bool(f.flush());
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: helpproject <pages folder> <output folder>\n");
        return 2;
    }
    const std::string in = std::string(argv[1]) + "/", out = std::string(argv[2]) + "/";
    bool ok = true;
    std::set<int> seen;
    std::vector<std::string> pages{ContentsPage};
    std::map<std::string, std::string> keywords; // keyword -> page
    for (std::size_t i = 0; i < HelpTopicCount; ++i) {
        const THelpTopic &t = HelpTopics[i];
        if (!seen.insert(t.Context).second) {
            std::fprintf(stderr, "helpproject: context %d twice in the table\n", t.Context);
            ok = false;
        }
        std::string html;
        if (!ReadFile(in + t.Page, html)) {
            std::fprintf(stderr, "helpproject: page %s of context %d is missing\n", t.Page, t.Context);
            ok = false;
            continue;
        }
        const std::string lowered = Lowered(html);
        std::string title, keywordList;
        if (!FindBetween(html, lowered, "<title>", '<', "</title>", title) || title.empty()) {
            std::fprintf(stderr, "helpproject: page %s has no title\n", t.Page);
            ok = false;
        }
        if (const std::size_t words = HelpPageWords(html); words < HelpPageMinimumWords) {
            std::fprintf(stderr, "helpproject: page %s has %zu words of text, fewer than the %zu a page holds\n",
                         t.Page, words, HelpPageMinimumWords);
            ok = false;
        }
        // The compiler keeps one context per page.
        for (const std::string &p : pages)
            if (p == t.Page) {
                std::fprintf(stderr, "helpproject: page %s has two contexts\n", t.Page);
                ok = false;
            }
        pages.push_back(t.Page);
        keywords.emplace(t.Title, t.Page);
        if (FindBetween(html, lowered, "<meta name=\"keywords\" content=\"", '"', "\"", keywordList)) {
            std::stringstream list(keywordList);
            for (std::string k; std::getline(list, k, ';');) {
                k.erase(0, k.find_first_not_of(' '));
                k.erase(k.find_last_not_of(' ') + 1);
                if (!k.empty())
                    keywords.emplace(k, t.Page);
            }
        }
    }
    std::string contents;
    if (!ReadFile(in + ContentsPage, contents)) {
        std::fprintf(stderr, "helpproject: %s is missing\n", ContentsPage);
        ok = false;
    }
    if (!ok)
        return 1;

    std::string hhp = "[OPTIONS]\nCompatibility=1.1 or later\nCompiled file=ZIRA_ENG.chm\nContents file=toc.hhc\n"
                      "Index file=index.hhk\nDefault topic=" + std::string(ContentsPage) +
                      "\nDisplay compile progress=No\nLanguage=0x409 English (United States)\n"
                      "Title=Workstation help\n\n[FILES]\n";
    for (const std::string &p : pages)
        hhp += p + "\n";
    hhp += std::string(StyleSheet) + "\n\n[ALIAS]\n#include alias.h\n\n[MAP]\n#include map.h\n";
    std::string alias, map;
    for (std::size_t i = 0; i < HelpTopicCount; ++i) {
        const THelpTopic &t = HelpTopics[i];
        alias += "IDH_" + std::to_string(t.Context) + "=" + t.Page + "\n";
        map += "#define IDH_" + std::to_string(t.Context) + " " + std::to_string(t.Context) + "\n";
    }
    const std::string head = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML//EN\">\n<HTML>\n<HEAD>\n</HEAD>\n<BODY>\n"
                             "<OBJECT type=\"text/site properties\">\n</OBJECT>\n<UL>\n";
    std::string toc = head + SitemapEntry("Contents", ContentsPage);
    for (std::size_t i = 0; i < HelpTopicCount; ++i)
        toc += SitemapEntry(HelpTopics[i].Title, HelpTopics[i].Page);
    toc += "</UL>\n</BODY>\n</HTML>\n";
    std::string index = head;
    for (const auto &[k, p] : keywords)
        index += SitemapEntry(k, p);
    index += "</UL>\n</BODY>\n</HTML>\n";
    if (!Write(out + "zira.hhp", hhp) || !Write(out + "alias.h", alias) || !Write(out + "map.h", map) ||
        !Write(out + "toc.hhc", toc) || !Write(out + "index.hhk", index)) {
        std::fprintf(stderr, "helpproject: cannot write into %s\n", out.c_str());
        return 1;
    }
    return 0;
}
