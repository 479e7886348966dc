// Which reported numbers can be called back, and what is dialled for them.

#include <gtest/gtest.h>

#include "modem/callbacknumber.h"
#include "tests/support/qtprinters.h"

namespace {

using lineko::callBackNumber;

TEST(CallBackNumber, OnlyDialDigitsComeFromAReport) {
    const struct {
        const char16_t* reported;
        const char16_t* dialled;  // nullptr: not called back
    } cases[] = {
        {u"5550123", u"5550123"},
        {u"0123", u"0123"},
        // Separators people and exchanges write are dropped.
        {u"555-0123", u"5550123"},
        {u"(555) 012.34", u"55501234"},
        {u" 5550123 ", u"5550123"},
        {u"123-456-789-012", u"123456789012"},
        // Star, hash and an international '+' in front are dial digits.
        {u"+34 91 555 0123", u"+34915550123"},
        {u"(+34)915550", u"+34915550"},
        {u"*31#5550123", u"*31#5550123"},
        // Anything a modem would take as more than digits.
        {u"5;S0=1", nullptr},
        {u"5550123;", nullptr},
        {u"555,0123", nullptr},
        {u"555W0123", nullptr},
        {u"5550123A", nullptr},
        {u"T5550123", nullptr},
        {u"555!0123", nullptr},
        {u"555@", nullptr},
        {u"555\r0123", nullptr},
        {u"555\t0123", nullptr},
        {u"5550123\n", nullptr},
        // '+' only in front, and once.
        {u"34+915550", nullptr},
        {u"++34915550", nullptr},
        // Digits of other scripts are not the modem's.
        {u"\u0665\u0665\u0665\u0660\u0661", nullptr},
        {u"\uFF15\uFF15\uFF15", nullptr},
        // Nothing to dial.
        {u"", nullptr},
        {u"  ", nullptr},
        {u"P", nullptr},
        {u"O", nullptr},
        {u"+", nullptr},
        {u"*#", nullptr},
        {u"(-.)", nullptr},
        // Longer than the number entry, once the separators are gone.
        {u"1234567890123", nullptr},
        {u"+12345678901", u"+12345678901"},
        {u"+123456789012", nullptr},
        {u"123-456-789-0123", nullptr},
    };
    for (const auto& c : cases) {
        const QString reported = QString::fromUtf16(c.reported);
        SCOPED_TRACE(lineko::testing::escaped(reported));
        const std::optional<QString> dial = callBackNumber(reported);
        if (c.dialled == nullptr) {
            EXPECT_FALSE(dial.has_value()) << lineko::testing::escaped(dial.value_or(QString()));
        } else {
            ASSERT_TRUE(dial.has_value());
            EXPECT_EQ(*dial, QString::fromUtf16(c.dialled));
        }
    }
    // A NUL byte inside, which the table's texts cannot hold.
    EXPECT_FALSE(callBackNumber(QStringLiteral("555") + QChar(0) + QStringLiteral("0123")));
}

}  // namespace
