/*
 * Checks the fixed-width text and the text-to-number rule that other code builds on. A FixedText
 * keeps its capacity filled with blanks, so the tests look at it both with the padding, through
 * text(), and without it, through clipped(). Assignment and appending change the text in place,
 * and copies made earlier must not follow. textToNumber() gives a number for whatever text it
 * gets, 0 where none can be formed.
 */
#include <gtest/gtest.h>

#include <limits>

#include "app/runtime/fixedtext.h"
#include "app/runtime/numbers.h"

using lineko::FixedText;
using lineko::textToNumber;

TEST(FixedText, CutsKeepingTheLeftAndPadsWithBlanks) {
    FixedText<4> port("Com10");
    EXPECT_EQ(port.text(), QStringLiteral("Com1"));
    FixedText<6> speed("9600");
    EXPECT_EQ(speed.text(), QStringLiteral("9600  "));
    EXPECT_EQ(speed.clipped(), QStringLiteral("9600"));
    FixedText<3> empty;
    EXPECT_EQ(empty.text(), QStringLiteral("   "));
    EXPECT_TRUE(empty.blank());
}

// Trailing blanks do not count on either side, leading ones do. A "\r" is a character like the
// others, so it also stops trimBlanks() from going further in.
TEST(FixedText, ComparesIgnoringTrailingBlanksButNotLineEnds) {
    FixedText<6> speed("9600");
    EXPECT_TRUE(speed == "9600");
    EXPECT_TRUE(speed == "9600   ");
    EXPECT_FALSE(speed == " 9600");
    FixedText<2> blank;
    EXPECT_TRUE(blank == "");
    FixedText<4> withReturn(QStringLiteral("12\r"));
    EXPECT_FALSE(withReturn == "12");
    EXPECT_EQ(lineko::trimBlanks(QStringLiteral("  \r9 \n  ")), QStringLiteral("\r9 \n"));
}

// Assignment writes over the held characters: what a longer text left behind
// must be blanked, a copy taken before must keep its own text, and a view into
// the variable itself must read right.
TEST(FixedText, AssignmentLeavesNothingOfTheOldTextAndSparesCopies) {
    FixedText<8> t("12345678");
    const FixedText<8> before = t;
    t = "ab";
    EXPECT_EQ(t.text(), QStringLiteral("ab      "));
    EXPECT_EQ(t.clipped(), QStringLiteral("ab"));
    EXPECT_EQ(before.text(), QStringLiteral("12345678"));
    // Blanks inside a text are part of it; only those behind the last other character are padding.
    t = "abc   d";
    EXPECT_EQ(t.clipped(), QStringLiteral("abc   d"));
    // Shorter than the text before it, so the old "d" in the seventh place must be blanked.
    t = "xy  ";
    EXPECT_EQ(t.text(), QStringLiteral("xy      "));
    EXPECT_TRUE(t == "xy");

    FixedText<8> self("  abcdef");
    self = self.used().mid(2);
    // The source is a view into the target, two characters further on. Blanking the target before
    // copying would destroy the text still to be read.
    EXPECT_EQ(self.text(), QStringLiteral("abcdef  "));
    self = self.used();
    EXPECT_EQ(self.text(), QStringLiteral("abcdef  "));
    self = QString();
    EXPECT_TRUE(self.blank());
    EXPECT_EQ(self.text(), QStringLiteral("        "));
}

// Appending writes behind the text: the padding gives way, the capacity cuts,
// trailing blanks of what is added stay padding, and a copy keeps its own text.
TEST(FixedText, AppendWritesBehindTheTextAndCutsAtTheCapacity) {
    FixedText<8> t("ab");
    const FixedText<8> before = t;
    // The two held characters and "c\rd" make five; the two blanks behind them become padding
    // again.
    t.append(u"c\rd  ");
    EXPECT_EQ(t.text(), QStringLiteral("abc\rd   "));
    EXPECT_EQ(t.clipped(), QStringLiteral("abc\rd"));
    EXPECT_EQ(before.text(), QStringLiteral("ab      "));
    // Blanks alone do not move the end of the text, so the next append still starts at the sixth
    // place.
    t.append(u"   ");
    EXPECT_EQ(t.clipped(), QStringLiteral("abc\rd"));
    // A leading blank of the added text is kept: five held characters and " ef" fill the eight,
    // and "gh" is cut.
    t.append(u" efgh");
    EXPECT_EQ(t.text(), QStringLiteral("abc\rd ef"));
    t.append(u"more");
    EXPECT_EQ(t.text(), QStringLiteral("abc\rd ef"));
    FixedText<4> empty;
    empty.append(u"wxyz!");
    EXPECT_EQ(empty.text(), QStringLiteral("wxyz"));
}

TEST(FixedText, KeepsAccentedLetters) {
    // Nine characters into eight: the width counts characters, not UTF-8 bytes, so the accented
    // letter takes one place.
    FixedText<8> t(QStringLiteral("Acción..."));
    EXPECT_EQ(t.text(), QStringLiteral("Acción.."));
}

// A sign counts when only digits follow it: "-1" is -1. Otherwise the digits are gathered and the
// rest, signs included, is dropped: "- 5" and "--5" give 5. A value beyond 64 bits gives 0, not
// the nearest limit.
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
