// The help file the build writes beside the programs: its context map names, for every help context of the
// program's table, a page inside the file, and that page has real text that says what the program does. The
// file is read from a copy in a folder of its own, so nothing of the build or source tree can stand in for a
// page.
#include "help/helppage.h"
#include "settings/helpcontexts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <map>

namespace {
// Starts the program directly, without a shell, so each element of args arrives as one argument
// even when it holds spaces. The exit code is not passed on: callers judge success by the file the
// tool should have written or by the text returned. A program that cannot be started gives an
// empty string.
QString RunTool(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess p;
    // chmls extractalias is given no output path, so the file it makes lands in the working
    // directory. Setting it to the temporary folder puts help.ali where the first test opens it
    // and keeps the build and source trees unwritten.
    p.setWorkingDirectory(folder);
    // With both channels merged, one readAll returns normal output and error text together. A
    // caller that searches the result must therefore expect messages of the tool among the lines.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // Blocks for at most 30 seconds, without needing an event loop. On a timeout the text received
    // so far is returned, and the destructor of QProcess then kills the process, so a hanging tool
    // cannot stall the test run for good.
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAll());
}

// The help file the build wrote, copied into a folder of its own; empty (and the test skipped) on a machine
// without chmcmd and chmls.
class BuiltHelpFile {
public:
    // Copy stays empty on every path that leaves early, and that is the one sign of absence the
    // tests look at. Three things must hold before the copy is tried: chmls is found, the built
    // file exists and the temporary folder could be made. The build folder comes from the
    // environment variable, so the test has to be started with it set.
    BuiltHelpFile()
    {
        const QString built =
            QDir(qEnvironmentVariable("ZIRA_BUILD_DIR")).filePath(QStringLiteral("bin/ZIRA_ENG.chm"));
        // findExecutable searches the PATH and gives an empty string when the program is not
        // there. The full path is kept, so later calls do not search again.
        Chmls = QStandardPaths::findExecutable(QStringLiteral("chmls"));
        if (Chmls.isEmpty() || !QFile::exists(built) || !Away.isValid())
            return;
        // The name matters beyond this class: chmls derives the name of the alias file from it,
        // and the first test opens help.ali. Change both together.
        Copy = Away.filePath(QStringLiteral("help.chm"));
        // Copy already holds the target path at this point, so a failed copy must clear it.
        // Otherwise Present() would answer true and each page would look as if it were missing
        // from the help file.
        if (!QFile::copy(built, Copy))
            Copy.clear();
    }
    // Ask this before any other use. When it is false, Chmls may be empty too, and Page() would
    // then have no program to start.
    bool Present() const { return !Copy.isEmpty(); }
    // The raw text of a page of the file ("/name.html"); empty when the file lacks it.
    QString Page(const QString &page) const
    {
        // All calls extract into this one file in the temporary folder, so the text has to be read
        // into memory before the next call, as happens below. The method is const because no
        // member changes, though the folder on disk does.
        const QString out = Away.filePath(QStringLiteral("page.html"));
        // Without this removal, a page that the help file lacks would leave the file of the
        // previous call in place, and the caller would get that page's text instead of an empty
        // string.
        QFile::remove(out);
        RunTool(Chmls, {QStringLiteral("extract"), Copy, page, out}, Away.path());
        QFile f(out);
        // A page that was not extracted and one that is empty look the same to the caller: both
        // give an empty string, which the tests treat as a failure.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Deletes the folder with all it holds when the object goes, so paths into it are good only
    // while the BuiltHelpFile lives. Being a member, it is made before the constructor body runs,
    // which is why that body can ask isValid() at once.
    QTemporaryDir Away;
    // Chmls is the full path of the tool and Copy that of the copied help file. They are public
    // because the first test runs the list and alias commands itself.
    QString Chmls, Copy;
};

// The text of a page's body as the reader sees it: the marks inside a line (bold, italic, links) gone, every
// other tag a space, the few entities the pages use decoded, every run of white space one space.
QString ReadableText(const QString &html)
{
    QString body = html;
    // The search leaves out the closing bracket so that a body tag with attributes is found as
    // well. Cutting here drops the head, so a sentence that stands only in the title does not
    // count as text of the page. Without a body tag the whole input is kept.
    const qsizetype open = body.indexOf(QStringLiteral("<body"), 0, Qt::CaseInsensitive);
    if (open >= 0)
        body = body.mid(open);
    // After the tag name only white space or the closing bracket may follow. That keeps the short
    // names from matching longer ones: "b" does not take a br or body tag, and "i" does not take
    // img.
    static const QRegularExpression inLine(QStringLiteral("</?(b|i|a|em|strong|span|code)(\\s[^>]*)?>"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    // This has to run before the general tag pattern, and with nothing put in place of the tag. A
    // bold SAVE followed by a full stop then reads "SAVE." and not "SAVE .", which is how the
    // expected sentences are written.
    body.replace(inLine, QString());
    // A space goes in so that the last word of one list item or paragraph does not run into the
    // first word of the next. Superfluous spaces vanish in simplified() at the end.
    body.replace(tag, QStringLiteral(" "));
    // The order counts: the ampersand comes last so that nothing is decoded twice. A page that
    // shows the literal text "&lt;" stores it as "&amp;lt;"; decoding the ampersand first would
    // turn that into "<". The whole step follows the removal of tags, since a decoded "<" could
    // otherwise be taken for the start of one.
    const std::pair<const char *, const char *> entities[] = {
        {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&lt;", "<"},
        {"&gt;", ">"},     {"&nbsp;", " "}, {"&amp;", "&"}};
    for (const auto &[entity, character] : entities)
        body.replace(QLatin1String(entity), QLatin1String(character));
    // Lines in the page source may break anywhere within a sentence. With each run of white space
    // made one space and the ends trimmed, a sentence matches however its source is wrapped.
    return body.simplified();
}
} // namespace

// Follows each context the way a help viewer would: from the number in the program's table to the
// alias map, from there to a page name, then to the listing and finally to the extracted page with
// its title and word count. ASSERT is used where the next step needs the result, EXPECT where the
// remaining checks still tell something.
TEST(HelpFile, EveryContextOpensARealPageInsideTheFile)
{
    const BuiltHelpFile help;
    // GTEST_SKIP returns from the function it stands in, so it belongs in the test body. Inside
    // the helper class it would leave only the helper, and the test would go on without a file.
    if (!help.Present())
        GTEST_SKIP() << "no chmcmd/chmls on this machine: the build has no help file";
    // References into help, not copies; they are good to the end of the test because help is
    // declared before them in the same scope.
    const QTemporaryDir &away = help.Away;
    const QString &chmls = help.Chmls;
    const QString &copy = help.Copy;
    // chmls names what it writes after the help file: help.ali beside help.chm.
    RunTool(chmls, {QStringLiteral("extractalias"), copy}, away.path());
    // The output of the alias run is ignored, so this open is the check that it worked. The folder
    // is new for each test, which means the file cannot stem from an earlier run.
    QFile ali(away.filePath(QStringLiteral("help.ali")));
    ASSERT_TRUE(ali.open(QIODevice::ReadOnly)) << "the help file has a context map";
    std::map<int, QString> map;
    // One line of the map pairs a number with a page: "helpid1000=/name.html" gives key 1000 and
    // value "/name.html". The pattern is anchored at both ends, and lines of another form are
    // passed over. If a number occurs twice, the later line wins.
    static const QRegularExpression line(QStringLiteral("^helpid(\\d+)=(.*)$"));
    // trimmed() takes off the carriage return that stays at the end of a line when a file with
    // Windows line ends is split at the line feed. It would otherwise be at risk of ending up in
    // the page name and spoiling the comparison below.
    for (const QByteArray &l : ali.readAll().split('\n'))
        if (const auto m = line.match(QString::fromUtf8(l).trimmed()); m.hasMatch())
            map[m.captured(1).toInt()] = m.captured(2);

    // Taken once before the loop, since the listing is the same for every context and each call
    // starts a process.
    const QString listing = RunTool(chmls, {QStringLiteral("list"), QStringLiteral("-n"), copy}, away.path());
    // Guards the loop below, which would pass without checking anything if the table were empty.
    // Adding topics is fine; a table with fewer than 29 fails here.
    ASSERT_GE(HelpTopicCount, 29u);
    for (std::size_t i = 0; i < HelpTopicCount; ++i) {
        const THelpTopic &t = HelpTopics[i];
        // Adds the context number to each failure message of this pass, which tells the rows apart
        // when several of them fail.
        SCOPED_TRACE(t.Context);
        // The check must come before the subscript on the next line, because operator[] of
        // std::map inserts an empty string for a number it does not hold. A missing context ends
        // the whole test, so later topics are not looked at in that run.
        ASSERT_TRUE(map.count(t.Context)) << "the map has the context";
        const QString page = map[t.Context];
        // A page of the file's own: "/name.html", not a path of the machine that compiled it.
        EXPECT_EQ(page, QStringLiteral("/") + QLatin1String(t.Page));
        // The name must stand alone between white space, so "/copy.html" is not found in
        // "/old/copy.html" or "/copy.html.bak". escape() makes the dot match only a dot.
        EXPECT_TRUE(listing.contains(QRegularExpression(QStringLiteral("(^|\\s)") +
                                                        QRegularExpression::escape(page) + QStringLiteral("\\s"))))
            << "the page lies inside the file";
        const QString text = help.Page(page);
        ASSERT_FALSE(text.isEmpty()) << page.toStdString();
        // The closing title tag is left out on purpose of the match: a page title may go on after
        // the table's title. The title is escaped because text is the raw page, where an ampersand
        // stands as an entity.
        EXPECT_TRUE(text.contains(QStringLiteral("<title>") + QString::fromUtf8(t.Title).toHtmlEscaped(),
                                  Qt::CaseInsensitive));
        // The raw page is handed over, head and tags included, not the result of ReadableText. The
        // limit is the same constant that the last test pins at 120.
        EXPECT_GE(HelpPageWords(text.toStdString()), HelpPageMinimumWords) << page.toStdString() << " has real text";
    }
    // The code uses no number the table lacks: the numbers of the main window's commands and windows.
    for (int c : {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 2001, 2002, 2003, 2004, 2005, 3001, 3002,
                  3003, 3004, 4001, 4002, 4003, 4004, 4005, 4006, 4007, 4008, 4009, 4010, 5000, 5006, 5008, 6003,
                  9999})
        EXPECT_TRUE(FindHelpTopic(c)) << c;
}

// Sentences of the pages that once told something the program does not do, and what the pages say now:
// each page holds its new sentence and no longer the old one. Run on the pages before a change, every row
// fails.
TEST(HelpFile, PagesSayWhatTheProgramDoes)
{
    // Each test makes its own copy and folder, so the tests can run alone or in any order.
    const BuiltHelpFile help;
    if (!help.Present())
        GTEST_SKIP() << "no chmcmd/chmls on this machine: the build has no help file";
    // To add a row, write says as ReadableText returns it: no tags, entities decoded, single
    // spaces. Adjacent literals join without a gap, so a sentence split over two lines needs its
    // space inside one of them. saidWrongly may also hold tags and line breaks, because it is
    // searched in the raw page too.
    const struct {
        // page is the bare file name; the loop puts the leading slash before it. A page may appear
        // in any number of rows, and the rows need not be grouped by page.
        const char *page, *says, *saidWrongly;
    } sentences[] = {
        {"bandlist.html", "A second band opened with Ctrl has only the zoom button",
         "has only the zoom and heterogeneity index buttons"},
        {"bandlist.html", "with Ctrl held the contrast, colour and number-of-colours buttons leave the band as it is",
         "number of colours: the look of this band only (with Ctrl held a new band opens"},
        {"bandlist.html",
         "only the contrast button is shown; while the pointer rests on it, the other three unfold to its right",
         nullptr},
        {"bandlist.html", "The attachment button sits at the right of the caption", "3D view, attachments;"},
        {"bandhighlight.html", "so that the highlighting button unfolds beside it", nullptr},
        {"bandlist.html",
         "its caption names that look (contrast, number of colours, colour scale) in place of the comment", nullptr},
        {"bandlist.html", "a click on another band takes that one instead", "click the bands; a second click unpicks."},
        {"bandlist.html", "(not in a band opened with Ctrl)", nullptr},
        {"bandcolor.html",
         "Rest the pointer on the band's contrast button: the highlighting, colour and number-of-colours buttons "
         "unfold to its right.",
         nullptr},
        {"medcard.html",
         "A patient without a card starts with a new card: the surname, the date of birth and today's date of "
         "registration are filled in, and SAVE is enabled at once.",
         "A patient without a card starts with an empty card."},
        {"medcard.html", "always for a new card that is not saved yet, it first asks",
         "CANCEL closes the card; after a change it first asks"},
        {"medcard.html", "and after NEW has registered a new patient", "The button is enabled only while the bands"},
        {"medcard.html", "palpation, ultrasound, mammography, biopsy; the card has no histology page",
         "mammography, biopsy, histology)"},
        {"measuring.html",
         "The segment is on a part of the dialog that its \"+\" button (Maximize) at the top right opens",
         "the examined side and the segment"},
        {"measuring.html",
         "when a file of that name is already there, or the result file that a capture station keeps for that "
         "moment",
         "when a file of that name is already there, it takes the next free name"},
        {"measuring.html", "The measurement is not written a second time under another name", nullptr},
        {"medcard.html", "the card was written, but the disk did not confirm that it is stored", nullptr},
        {"view3d.html", "the folder 3DView was made in the patients base, but the disk did not confirm", nullptr},
        {"histogramwindow.html",
         "Use the tool buttons on the left: contrast, highlighting, colour scale and number of colours of this window, "
         "and the one-layer 3D view.",
         "the layer chart and the second-region and six-region modes"},
        {"histogramwindow.html", "Drag the window by its frame or its colour bar to move it",
         "Drag the window by its picture to move it"},
        {"histogramwindow.html", "Right-click the image and choose SAVE BMP", nullptr},
        {"copyscreening.html", "files of the same name already at the destination are replaced without a question",
         "files already at the destination are left as they are"},
        {"report.html",
         "DEL takes a line off the list only: when a criterion or the folder changes, the list is made again and the "
         "line is back, and a later TO ACCEPT TO THE REPORT then takes it as well.",
         "Remove lines you do not want with DEL; double-click"},
        {"report.html", "the wait cursor shows while PRINT ALL prints the lists", "PRINT ALL to print them. Closing"},
        {"general.html", "they are seen, and the Image line can be clicked, only while no band is open",
         "a click on it switches between Yes and No.</li>"},
        {"contrast.html", "The line is seen and can be clicked only while no band is open",
         "switches the images on and off with one click instead.</p>"},
        {"general.html", "HTML Help is not installed on this PC. - no help viewer (the program xchm) was found",
         nullptr},
        {"general.html", "Default program settings are used. - the program folder has no settings file yet", nullptr},
        {"copyscreening.html", "With exactly one band open there is no choice: the patient is copied", nullptr},
        {"copy.html", "the copy goes into a folder named after the patient's name there", nullptr},
        {"comparenorma.html", "COMPARISON WITH NORM is enabled only then", nullptr},
        {"histogramsettings.html", "GRAPH TYPE is enabled only then", nullptr},
        {"histogramstat.html", "bands whose images were switched off show them again", nullptr},
        {"report.html", "files of the same name there are replaced without a question", nullptr},
        {"measuring.html", "one of each is always preselected",
         "choose the position of the patient, the examined side"},
        {"protocol.html", "Wrong phase for ... measurement. Phase 1 or phase 2 is expected. - a measurement",
         "<b>Wrong phase for ... measurement</b>, <b>"},
        {"protocol.html",
         "Patients code doesn't match. (codes that differ only after the first point, such as 12 and 12.1)",
         "Patients code doesn't match. - the open measurements belong to different patients"},
        {"closepatients.html",
         "A new measurement whose file is not yet written (its save failed) is not closed unasked",
         "or you refused to replace a file of the same name"},
        {"search.html", "a patient is found when any one of her measurements in the folder was taken on the date given",
         "The date is compared with the patient's first measurement in the folder."},
        {"list.html", "LIST reads the folder again whenever it has changed since the last time", nullptr},
        {"editpatient.html", "also when only the letter case of the code changes",
         "attachment list follow a changed code; the captions"},
        {"editpatient.html", "EDITING waits for it at most 5 seconds; then it says so and changes nothing",
         "keep the old data.</li>\n</ul>"},
        {"editpatient.html", "The message's last line gives the system's reason, such as No space left on device",
         nullptr},
        {"editpatient.html", "The dialog then opens again with your entries: remove the cause and click SAVE again",
         nullptr},
        {"editpatient.html",
         "A save of the card or the attachment list that another workstation finishes within that time is kept: "
         "what it saved takes the new code.",
         nullptr},
        {"newpatient.html", "A pasted code gives what typing its characters would", nullptr},
        {"newpatient.html", "what is left is cut at the field's 11 characters, where typing stops too", nullptr},
        {"search.html", "a pasted or dropped code gives what typing its characters would", nullptr},
        {"search.html", "what is left is cut at the field's 12 characters, so a blank around a pasted code does no harm",
         nullptr},
        {"medcard.html", "Incorrect date birth. - the day, month and year of birth are each in range but the calendar "
                         "has no such date",
         nullptr},
        {"medcard.html", "a date of registration the calendar lacks (such as 31.04) gives Incorrect day of registration.",
         nullptr},
        {"medcard.html", "A card stored with such a date still opens with it; SAVE asks for a date that exists.", nullptr},
        {"measuring.html",
         "Cancel (or Esc) first asks Close the new measurement without saving it? It will be lost.: Yes closes the new "
         "bands and saves nothing",
         "Cancel closes the new bands and saves nothing"},
        {"measuring.html", "No brings the dialog back with your entries.", nullptr},
        {"archive.html", "a Ctrl released while a dialog was open leaves the button reading ARCHIVE again", nullptr},
        {"compare.html", "or Esc: the window takes the keyboard as it opens", nullptr},
        {"newpatient.html", "Incorrect date birth. - day, month and year are each in range but the calendar has no such date",
         nullptr},
        {"editpatient.html", "A measurement stored with such a date still opens; SAVE asks for a date that exists", nullptr},
        {"medcard.html", "your entries are saved into the card under the new code, and no card is made under the old code",
         nullptr},
        {"copy.html", "Try COPYING again in a moment. - Measurement copying found the XLS base workbook held", nullptr},
        {"bandhistogram.html",
         "the histograms and statistics of the whole disc show as soon as histogram mode is on, also on a band that is "
         "not the current one",
         nullptr},
        {"view3d.html", "Click the 3D view button of the band (its hint says Show 3D).", nullptr},
        {"view3d.html", "Show layer: with the boxes 1 to 7 - a layer is drawn while its box is ticked", nullptr},
        {"view3d.html", "Image outside of contacts - ticked, the picture also shows the area outside the electrode "
                        "contacts; unticked, only the area inside them.",
         nullptr},
        {"view3d.html", "one step of 5 degrees per click; + (Move near) and - (Move far) bring it nearer", nullptr},
        {"view3d.html", "the arrow keys and the + and - keys of the numeric keypad do the same", nullptr},
        {"view3d.html", "SAVE IMAGE asks for a file name: a JPEG picture in the folder 3DView of the patients base",
         nullptr},
        {"view3d.html", "CREATE MOVIE asks for the name of an AVI film in the same folder and then for the film codec",
         nullptr},
        {"view3d.html", "The button then reads WRITE MOVIE: click it to start recording.", nullptr},
        {"view3d.html", "the button stays pressed and reads SAVE MOVIE", nullptr},
        {"view3d.html", "PRINT opens the print dialog and prints the picture on a landscape page", nullptr},
        {"view3d.html", "The same button (Hide 3D), CLOSE or Esc closes the window.", nullptr},
        {"contrast.html",
         "Gain sets the window from 0.30 to 1.00; while it is chosen the values can be neither typed nor dragged.",
         "<li>Type the left and the right value, or drag the splitters over the scale."},
        {"contrast.html",
         "RESTORE puts back the full window from 0.00 to 1.00 without inversion and chooses Manually; it is enabled "
         "only while the values differ from that.",
         nullptr},
        {"contrast.html", "OK is enabled only while a value differs from the one the dialog opened with.", nullptr},
        {"bandcontrast.html", "Choose Gain for the window from 0.30 to 1.00 (the values can then be neither typed nor "
                              "dragged), or Manually to type the left and right values",
         "<li>Type the left and right values or drag the splitters;"},
        {"bandcontrast.html", "RESTORE shows the band from 0.00 to 1.00 without inversion and chooses Manually", nullptr},
        {"editpatient.html",
         "These files of the patient keep the old code, because the code ... has such files already: followed by file "
         "names - shown after a change of code that was made",
         nullptr},
        {"editpatient.html", "A change it can set right completely is set right without a message.", nullptr},
        {"editpatient.html", "when it is there again, open it in the program (ARCHIVE or SEARCH)", nullptr},
        {"editpatient.html", "open the folder in the program again later", nullptr},
        {"editpatient.html", "the program changes nothing there, because opening the folder again cannot help", nullptr},
        {"editpatient.html", "Keep the files the message names unchanged", nullptr},
        {"editpatient.html", "A file the change held aside is a measurement of another patient: the message names the file and that patient's code", nullptr},
        {"editpatient.html", "The message names every measurement of the patient with its date, time and the code it now carries; "
                             "the list shows the patient under each of the two codes until service sets it right.",
         nullptr},
        {"list.html", "EDITING was cut off in this folder, and the program has set right what it could before listing",
         nullptr},
        {"medcard.html", "Another program has changed ... since it was opened here. Save your changes over it?", nullptr},
        {"medcard.html", "(or Another program has created ... since this window was opened. when the card did not exist",
         nullptr},
        {"medcard.html", "No saves nothing: the window then shows the other program's entries where both of you changed "
                         "the same entry, and your changes of the other entries",
         nullptr},
        {"protocol.html",
         "The protocol is not saved. To save the protocol? - you close the protocol window with changes that are not "
         "saved",
         nullptr},
        {"protocol.html", "(or Another program has created ... when there was no protocol file when the window opened)",
         nullptr},
        {"protocol.html", "No keeps the other program's version: the window shows it in place of your changes",
         nullptr},
        {"information.html",
         "Another program has changed ... since it was opened here. Save your changes over it? - another workstation or "
         "program changed the same data of the measurement",
         nullptr},
        {"copyscreening.html",
         "The bands that REPORT opens close again when REPORT closes, so COPYING after REPORT offers only \"Base\"",
         nullptr},
        {"report.html", "The bands opened from REPORT close when REPORT closes.", nullptr},
        {"measuring.html", "one of each is always preselected: at first lying and left",
         "the position or the side is missing in the conditions dialog"},
        {"general.html",
         "F1 and the what's-this button then show the message The help file ... is not in the program folder, so no "
         "help can be shown. in place of a help page",
         "(the program looks for them in this order); the program works without help.</li>"},
        {"editpatient.html", "lists each of them by the date and time it was taken", nullptr},
        {"editpatient.html",
         "the measurements you edit take the name and date of birth of that patient's measurements, so the code shows "
         "one patient in LIST, SEARCH and the reports; no measurement of that patient is changed",
         "takes the name and date of birth you entered"},
        {"editpatient.html", "a question comes first: it names the files of the patient you edit that keep the old code", nullptr},
        {"view3d.html",
         "The film lasts as long as its recording: when the computer is too busy to draw 10 pictures a second, the "
         "picture shown is kept for the frames it missed.",
         nullptr},
        {"general.html", "The line has the bottom strip to itself on both stations and is always shown whole", nullptr},
        {"list.html", "is set right as soon as the folder is read again, by LIST or at the next start", nullptr},
        {"list.html", "so it waits until the change is 10 minutes old; until then it says once", nullptr},
        {"list.html", "The files service needs are named one to a line; keep them unchanged.", nullptr},
        {"list.html", "A measurement that lies only in such a file is named by the date and time it was taken.", nullptr},
        {"copy.html", "A copy that takes more than a second shows a bar in the middle of the window", nullptr},
        {"general.html", "the start window shows how many of its files have been read", nullptr},
        {"report.html", "after half a second the window shows the page being printed", nullptr},
        {"copy.html", "Copying the measurements: ... of ...", nullptr},
        {"copy.html", "Writing the measurements to the workbook: ... of ...", nullptr},
        {"copy.html", "Packing the measurements for e-mail: ... of ...", nullptr},
        {"copy.html", "Clicks and keys made while the wait cursor shows are dropped", nullptr},
        {"copyscreening.html", "shows a bar in the middle of the window that counts the files: Copying the files: ... of ...",
         nullptr},
        {"copyscreening.html", "One of the two choices, the patient or the whole base, is always chosen", nullptr},
        {"copynorma.html", "Adding the measurements to the norm base: ... of ...", nullptr},
        {"copy.html", "The destination is full, so the copy stopped: ... files were copied, ... files were not copied. ... MB "
         "more free space is needed for them. - the drive filled up: the copy stops at the first file that does not fit",
         nullptr},
        {"copyscreening.html", "The destination is full, so the copy stopped: ... files were copied, ... files were not copied. ... MB "
         "more free space is needed for them. - the drive filled up: the copy stops at the first file that does not fit",
         nullptr},
        {"copynorma.html", "The destination is full, so the copy stopped: ... files were copied, ... files were not copied. ... MB "
         "more free space is needed for them. - the drive filled up: the copy stops at the first file that does not fit",
         nullptr},
        {"report.html", "after a second a bar counts the files read: Reading the archive: ... of ...", nullptr},
        {"list.html", "Clicks and keys made while the bands open under the wait cursor are dropped", nullptr},
        {"general.html",
         "In a message box, a question or a file dialog F1 opens the page of the window that showed it (a message of "
         "the start, such as the default settings, opens this page)",
         "A window that has no page of its own opens this page"},
        {"general.html", "the buttons ABOUT (while no captions are shown, its page), settings (its page) and what's-this",
         "the 3D window.</li>"},
        {"compare.html", "a blinking yellow label Measurement 1 appears at the right end of its caption",
         "its caption turns yellow"},
        {"contents.html", "(in a message box, the page of the window that showed it)",
         "a window without a page of its own opens the general page"},
        {"settings.html", "RESTORE puts the default values into the dialog; nothing is written until you click SAVE.",
         nullptr},
        {"settings.html", "Default program settings are used. - the program folder has no settings file yet", nullptr},
        {"settings.html", "the dialog stays open with your entries", nullptr},
        {"about.html", "CLOSE, Enter or Esc closes the box and returns to the main window.", nullptr},
        {"about.html", "When no browser or mail program is set up on the computer, the click does nothing", nullptr},
        {"measuring.html", "F1 opens this page in the conditions dialog, in the choice of the reconstruction variant",
         nullptr},
        {"report.html", "F1 opens this page in every window of REPORT", nullptr},
        {"protocol.html", "F1 on the protocol page, in its messages and in its print dialog opens this page.", nullptr},
        {"protocol.html", "click it with the right mouse button and click a descriptor in the menu. The left button "
                          "opens no menu.",
         "click a field to choose its descriptor"},
        {"protocol.html", "Most fields are chosen from a menu that the right mouse button opens on the field",
         "Most fields are chosen from menus on the field;"},
        {"protocol.html", "until then, and with \"no\", they are dimmed and open no menu", nullptr},
        {"protocol.html", "the next descriptor you choose works them out again, and so does a double click on the "
                          "BI-EIM field",
         nullptr},
    };
    // Extracting a page starts a process, and many rows share a page, so both forms are kept by
    // page name. A page named in twenty rows is then extracted once.
    std::map<QString, QString> raw, readable;
    for (const auto &s : sentences) {
        const QString page = QLatin1String(s.page);
        SCOPED_TRACE(s.page);
        // Asks whether the key is there, not whether its text is empty, so a page that could not
        // be extracted is not tried again.
        if (!raw.count(page)) {
            raw[page] = help.Page(QStringLiteral("/") + page);
            readable[page] = ReadableText(raw[page]);
        }
        // Needed because an empty page would satisfy the two checks for old text below without
        // proving anything. As an ASSERT it also ends the loop, so rows after a missing page are
        // not checked in that run.
        ASSERT_FALSE(raw[page].isEmpty()) << "the file holds the page";
        // An EXPECT, so one run reports every row that differs. The comparison is exact as to case
        // and punctuation.
        EXPECT_TRUE(readable[page].contains(QString::fromUtf8(s.says))) << s.says;
        // The old text as it stood in the page (some end at the tag that followed them) or as it read; none
        // where the page only gained a sentence.
        if (s.saidWrongly) {
            // Finds old text that was recorded with its markup, such as the protocol.html row with
            // bold tags in it. ReadableText drops those tags, so the readable form could not show
            // that such text is still there.
            EXPECT_FALSE(raw[page].contains(QString::fromUtf8(s.saidWrongly))) << s.saidWrongly;
            // Finds the opposite case: old wording that is unbroken for the reader while tags,
            // entities or line breaks interrupt it in the source, where the raw search would miss
            // it.
            EXPECT_FALSE(readable[page].contains(QString::fromUtf8(s.saidWrongly))) << s.saidWrongly;
        }
    }
}

#ifdef ZIRA_HELPPROJECT
namespace {
// Each word ends in a space, so text appended to the result starts a new word: Words(118) + "one"
// holds 119 words. For n = 0 the result is empty.
std::string Words(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "word ";
    return s;
}

// Writes a small page with the title in the head only, so the words of title and body can be
// varied apart. Both go in as given, so body may hold tags. The ASSERT leaves only this function:
// after a failed open the calling test goes on but is marked as failed.
void WritePage(const QString &path, const std::string &title, const std::string &body)
{
    QFile f(path);
    // WriteOnly empties a file that exists already. The test relies on that when it writes the
    // general page a second time with the text of the case. The file is closed when f goes out of
    // scope, before the generator starts.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(("<html>\n<head>\n<title>" + title + "</title>\n</head>\n<body>\n" + body + "\n</body>\n</html>\n").c_str());
}
} // namespace

// The build's check of the pages: the project generator refuses a page whose body holds fewer words than a
// page must, names it and writes nothing; tags separate words, the head is no text of the page.
TEST(HelpFile, TheBuildRefusesAPageWithTooFewWords)
{
    // The cases below are built with the fixed numbers 119 and 120. If the minimum changes, the
    // test stops here, which says more than refusals and acceptances that no longer fit; the cases
    // must then be adapted.
    ASSERT_EQ(HelpPageMinimumWords, 120u);
    // Long enough that a count including the head would be far over the limit: 200 title words and
    // 119 in the body make 319. The case is refused only if the title is left out.
    const std::string manyTitleWords = Words(200);
    // The first two rows stand on either side of the limit. In the third, 118 words and "one" make
    // 119, and "two" is the 120th; if tags were removed without separating, "onetwo" would count
    // as one word and the page would be refused with 119.
    const struct {
        const char *what;
        std::string title, body;
        bool accepted;
    } cases[] = {
        {"119 words", "Page", "<p>" + Words(119) + "</p>", false},
        {"120 words", "Page", "<p>" + Words(120) + "</p>", true},
        {"119 words and two that only a tag separates", "Page", "<ul><li>" + Words(118) + "one</li><li>two</li></ul>",
         true},
        {"119 words under a long title", manyTitleWords, "<p>" + Words(119) + "</p>", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // New folders for each case. A project file left by an accepted case would otherwise make
        // the last check fail for a case that is refused.
        QTemporaryDir pages, out;
        ASSERT_TRUE(pages.isValid() && out.isValid());
        // Gives every topic a page of exactly 120 words, the least that is accepted, so the
        // verdict depends only on the one page that is replaced afterwards.
        for (std::size_t i = 0; i < HelpTopicCount; ++i)
            WritePage(pages.filePath(QLatin1String(HelpTopics[i].Page)), HelpTopics[i].Title, Words(120));
        // Supplied with enough words as well, so that the contents page is never the reason for a
        // refusal.
        WritePage(pages.filePath(QStringLiteral("contents.html")), "Contents", Words(120));
        const THelpTopic *general = FindHelpTopic(HelpContexts::Default);
        // The pointer is dereferenced below, so a table without the default context has to end the
        // test here.
        ASSERT_TRUE(general);
        // Has to follow the loop, which writes this same page with 120 words; in the reverse order
        // the text of the case would be lost and every case accepted.
        WritePage(pages.filePath(QLatin1String(general->Page)), c.title, c.body);

        // RunTool does not fit here: it gives no exit code and mixes the two channels, while the
        // checks below need the code and the error text by itself.
        QProcess p;
        p.start(QStringLiteral(ZIRA_HELPPROJECT), {pages.path(), out.path()});
        // The exit code means something only once the process has ended, so a generator that does
        // not start or takes over 30 seconds ends the test.
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode() == 0, c.accepted) << errors.toStdString();
        // Checked in both directions: a refusal must name the page at fault, and an accepted run
        // must not mention it among its errors.
        EXPECT_EQ(errors.contains(QLatin1String(general->Page)), !c.accepted) << errors.toStdString();
        // A refused page must leave no project file behind, so a later build step finds none to
        // compile. For an accepted page the file must be there.
        EXPECT_EQ(QFile::exists(out.filePath(QStringLiteral("zira.hhp"))), c.accepted);
    }
}
#endif
