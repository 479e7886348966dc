/*
 * Fixes the rules of the basic text helpers: what counts as a blank, what counts as a control
 * character, how a text is fitted to a width and how a number is read from it. The helpers share
 * one notion of a blank, the space alone, so tabs and line ends survive trimming and padding. The
 * record and file forms of the settings rest on these rules.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/fixedtext.h"
#include "core/numbers.h"
#include "core/text.h"

using lineko::FixedText;
using lineko::textToNumber;

TEST(FixedText, CutsKeepingTheLeftAndPadsWithBlanks) {
    EXPECT_EQ(FixedText<4>(u"Com10").text(), QStringLiteral("Com1"));
    EXPECT_EQ(FixedText<6>(u"9600").text(), QStringLiteral("9600  "));
    EXPECT_EQ(FixedText<3>(u"").text(), QStringLiteral("   "));
    // Line ends are no blanks: they are kept, and counted.
    EXPECT_EQ(FixedText<4>(u"12\r").text(), QStringLiteral("12\r "));
    EXPECT_EQ(FixedText<8>(QStringLiteral("Acción...")).text(), QStringLiteral("Acción.."));
}

// trimBlanks() takes blanks from both ends, clipBlanks() only from the right. Both stop at the
// first character that is no space, such as the tab in "  9\t  ".
TEST(Blanks, AreSpacesOnlyAndTrailingOnesDoNotCount) {
    using namespace lineko;
    EXPECT_EQ(trimBlanks(u"  \r9 \n  "), QStringLiteral("\r9 \n"));
    EXPECT_EQ(clipBlanks(u"  9\t  "), QStringLiteral("  9\t"));
    EXPECT_EQ(blanksTrimmed(u"   "), QStringView());
    EXPECT_TRUE(sameText(u"9600", u"9600   "));
    EXPECT_TRUE(sameText(u"  ", u""));
    EXPECT_FALSE(sameText(u"9600", u" 9600"));
    EXPECT_FALSE(sameText(u"12\r", u"12"));
    EXPECT_EQ(fitToWidth(u"ab", 4), QStringLiteral("ab  "));
    EXPECT_EQ(fitToWidth(u"abcdef", 4), QStringLiteral("abcd"));
    // Width 0 leaves no room, so the result is empty.
    EXPECT_EQ(fitToWidth(u"ab", 0), QString());
}

// The rows sit on the edges of the ranges: 0x1F and 0x7F to 0x9F are controls, while the space,
// "~" and 0xA0 beside them are not. The line separator 0x2028 is none either.
TEST(Characters, ControlsAreC0C1AndDelete) {
    struct Case {
        char16_t c;
        bool control;
    };
    const Case cases[] = {
        {u'\0', true}, {u'\t', true}, {u'\n', true}, {u'\r', true}, {0x1B, true},
        {0x1F, true},  {u' ', false}, {u'~', false}, {0x7F, true},  {0x80, true},
        {0x85, true},  {0x9F, true},  {0xA0, false}, {u'ñ', false}, {0x2028, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.c));
        EXPECT_EQ(lineko::isControl(QChar(c.c)), c.control);
        const QString text = QStringLiteral("a") + QChar(c.c) + QStringLiteral("b");
        // One helper removes a control and shortens the text; the other puts one blank in its
        // place and keeps the length.
        EXPECT_EQ(lineko::withoutControls(text), c.control ? QStringLiteral("ab") : text);
        EXPECT_EQ(lineko::controlsToBlanks(text), c.control ? QStringLiteral("a b") : text);
    }
    EXPECT_TRUE(lineko::isBlank(QChar(u' ')));
    EXPECT_FALSE(lineko::isBlank(QChar(u'\t')));
    // The no-break space is neither a blank nor a control, so it stays in a text untouched.
    EXPECT_FALSE(lineko::isBlank(QChar(0xA0)));
}

// Separators vanish and their neighbours join: "555-0123" gives 5550123 and "1,5" gives 15, not a
// fraction. Both 64-bit limits are still read exactly; one above the largest gives 0.
TEST(TextToNumber, FollowsTheRuntimeRule) {
    struct Case {
        const char* text;
        qint64 value;
    };
    const Case cases[] = {
        {"", 0},
        {"   ", 0},
        {"8", 8},
        {"  264 ", 264},
        {"-1", -1},
        {"+42", 42},
        {"0123", 123},
        {"000", 0},
        {"555-0123", 5550123},
        {"Yes", 0},
        {"No", 0},
        {"1,5", 15},
        {"*9#", 9},
        {"- 5", 5},
        {"--5", 5},
        {"+", 0},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", 0},
        {"99999999999999999999999", 0},
        {"x99999999999999999999999", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(textToNumber(QString::fromUtf8(c.text)), c.value) << "text: \"" << c.text << '"';
}
