// How numbers compare: their E.164 keys in a region, the digits of those that
// cannot be read, pattern prefixes, and the region itself.

#include <gtest/gtest.h>

#include <QLocale>

#include "screening/numberrules.h"
#include "tests/support/qtprinters.h"

using namespace lineko::screening;

namespace {

TEST(NumberRules, NumbersMeetTheirOtherFormsInTheRegionAndShortOnesOnlyThemselves) {
    struct Case {
        const char* region;
        const char16_t* a;
        const char16_t* b;
        bool meet;
    };
    const Case cases[] = {
        // National, international with "+" and behind the 00 prefix.
        {"ES", u"955550123", u"+34 955 55 01 23", true},
        {"ES", u"955550123", u"0034955550123", true},
        {"ES", u"+34 955 55 01 23", u"0034955550123", true},
        // The country code in front without any prefix, and separators.
        {"ES", u"34955550123", u"955550123", true},
        {"ES", u"955-55-01-23", u"(955) 55.01.23", true},
        {"ES", u"612 345 678", u"+34612345678", true},
        {"ES", u"955550123", u"955550124", false},
        // A short local number meets only the same digits, never an E.164 number.
        {"ES", u"5550123", u"5550123", true},
        {"ES", u"555 01 23", u"5550123", true},
        {"ES", u"5550123", u"+345550123", false},
        {"ES", u"5550123", u"955550123", false},
        {"ES", u"5550123", u"0034955550123", false},
        // The trunk prefix: with and without it, and "(0)" in the international form.
        {"GB", u"01632 960123", u"+44 1632 960123", true},
        {"GB", u"01632 960123", u"0044 1632 960123", true},
        {"GB", u"01632 960123", u"+44 (0)1632 960123", true},
        {"GB", u"01632 960123", u"1632 960123", true},
        {"DE", u"030 123456", u"+49 30 123456", true},
        {"DE", u"030 123456", u"00 49 (0) 30 123456", true},
        {"FR", u"01 23 45 67 89", u"+33 1 23 45 67 89", true},
        // The NANP: trunk 1, international prefix 011, a local-only number.
        {"US", u"(202) 555-0123", u"+1 202 555 0123", true},
        {"US", u"1-202-555-0123", u"(202) 555-0123", true},
        {"US", u"011 34 955 55 01 23", u"+34955550123", true},
        {"US", u"555-0123", u"+1 555 0123", false},
        // Italy's leading zero is part of the number.
        {"IT", u"06 1234 5678", u"+39 06 1234 5678", true},
        {"IT", u"06 1234 5678", u"6 1234 5678", false},
        // Another country's number from the region, and the same text in two regions.
        {"ES", u"0033 1 23 45 67 89", u"+33123456789", true},
        {"ES", u"01 23 45 67 89", u"+33123456789", false},
        // An unknown country code is read by its digits; the same digits without
        // the "+" are a Spanish number.
        {"ES", u"+999 123 456", u"+999-123-456", true},
        {"ES", u"+999 123 456", u"999123456", false},
        // Texts that are no number meet nothing, not even themselves.
        {"ES", u"", u"", false},
        {"ES", u"ABC", u"ABC", false},
        {"ES", u"P", u"P", false},
    };
    for (const Case& c : cases) {
        const NumberRules rules(QString::fromLatin1(c.region));
        const QString a = QString::fromUtf16(c.a);
        const QString b = QString::fromUtf16(c.b);
        SCOPED_TRACE(QStringLiteral("%1: %2 / %3").arg(c.region, a, b).toStdString());
        const QString keyA = rules.key(a);
        const QString keyB = rules.key(b);
        EXPECT_EQ(!keyA.isEmpty() && keyA == keyB, c.meet)
            << keyA.toStdString() << " / " << keyB.toStdString();
    }
}

TEST(NumberRules, KeysAreE164OrTheDigitsAndHostileTextHasADefinedKey) {
    struct Case {
        const char16_t* text;
        const char* key;
    };
    const Case cases[] = {
        {u"955550123", "+34955550123"},
        {u"+34 955 55 01 23\r\n", "+34955550123"},
        {u"5550123", "5550123"},
        {u"+999 123 456", "999123456"},
        // Controls and the bidi marks phones put around numbers are dropped.
        {u"9555\x01"
         u"50123",
         "+34955550123"},
        {u"955\x1b\x1b\x1b"
         u"550123\x07",
         "+34955550123"},
        {u"\u202A955550123\u202C", "+34955550123"},
        {u"\u200E+34\u00A0955\u00A055\u00A001\u00A023", "+34955550123"},
        // Digits of other scripts, as libphonenumber reads them.
        {u"\uFF19\uFF15\uFF15\uFF15\uFF15\uFF10\uFF11\uFF12\uFF13", "+34955550123"},
        {u"\u0669\u0665\u0665\u0665\u0665\u0660\u0661\u0662\u0663", "+34955550123"},
        // An extension does not part a number from itself.
        {u"955550123 ext. 45", "+34955550123"},
        // No number at all: an empty key.
        {u"", ""},
        {u"   ", ""},
        {u"NO Enviado", ""},
        {u"\x01\x02\x7f", ""},
    };
    const NumberRules rules(QStringLiteral("ES"));
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(lineko::testing::escaped(text));
        EXPECT_EQ(rules.key(text), QString::fromLatin1(c.key));
    }
}

TEST(NumberRules, TooLongTextOrTooManyDigitsIsNoNumber) {
    const NumberRules rules(QStringLiteral("ES"));
    const QString longest = QString(NumberRules::kMaxDigits, u'9');
    EXPECT_EQ(rules.key(longest), longest);
    EXPECT_EQ(rules.key(longest + u'9'), QString());
    // Blanks around a number of its own count towards the text's length.
    const QString padded =
        QString(NumberRules::kMaxNumberText - 9, u' ') + QStringLiteral("955550123");
    EXPECT_EQ(rules.key(padded), QStringLiteral("+34955550123"));
    EXPECT_EQ(rules.key(u' ' + padded), QString());
    EXPECT_EQ(rules.key(QString(100000, u'5')), QString());
    EXPECT_FALSE(rules.patternKey(QString(NumberRules::kMaxNumberText + 1, u'9') + u'*'));
    EXPECT_FALSE(rules.patternKey(QString(NumberRules::kMaxDigits + 1, u'9') + u'*'));
}

TEST(NumberRules, PatternPrefixesReadAsNumbersBeginningSo) {
    struct Case {
        const char* region;
        const char16_t* pattern;
        std::optional<PatternKey> key;
    };
    auto key = [](const char* international, const char* digits) {
        return std::optional<PatternKey>(
            PatternKey{QString::fromLatin1(international), QString::fromLatin1(digits)});
    };
    const Case cases[] = {
        {"ES", u"900*", key("+34900", "900")},
        {"ES", u"+34900*", key("+34900", "34900")},
        {"ES", u"0034 900*", key("+34900", "0034900")},
        {"ES", u" 900 * ", key("+34900", "900")},
        {"ES", u"*", key("", "")},
        {"ES", u"+*", key("+", "")},
        {"ES", u"00*", key("+", "00")},
        {"ES", u"abc*", std::nullopt},
        // Behind the trunk prefix: the country code in its place.
        {"GB", u"01632*", key("+441632", "01632")},
        {"GB", u"0*", key("+44", "0")},
        {"US", u"1800*", key("+1800", "1800")},
        {"US", u"800*", key("+1800", "800")},
        {"US", u"011 44*", key("+44", "01144")},
        // "8, wait for the tone, 10" is Russia's way out of the country.
        {"RU", u"810 44*", key("+44", "81044")},
        {"RU", u"8495*", key("+7495", "8495")},
        {"IT", u"06*", key("+3906", "06")},
    };
    for (const Case& c : cases) {
        const NumberRules rules(QString::fromLatin1(c.region));
        const QString pattern = QString::fromUtf16(c.pattern);
        SCOPED_TRACE(QStringLiteral("%1: %2").arg(c.region, pattern).toStdString());
        const std::optional<PatternKey> got = rules.patternKey(pattern);
        ASSERT_EQ(got.has_value(), c.key.has_value());
        if (!got) continue;
        EXPECT_EQ(got->international, c.key->international);
        EXPECT_EQ(got->digits, c.key->digits);
    }
}

TEST(NumberRules, PatternsAreNumbersEndingInAStar) {
    EXPECT_TRUE(isPattern(u"900*"));
    EXPECT_TRUE(isPattern(u" 900* "));
    EXPECT_TRUE(isPattern(u"*"));
    EXPECT_FALSE(isPattern(u"*31#955550123"));
    EXPECT_FALSE(isPattern(u"900"));
    EXPECT_FALSE(isPattern(u""));
}

TEST(Region, TheLocalesTerritoryElseSpain) {
    struct Case {
        QLocale locale;
        const char* region;
    };
    const Case cases[] = {
        {QLocale(QStringLiteral("es_ES")), "ES"},
        {QLocale(QStringLiteral("en_GB")), "GB"},
        {QLocale(QStringLiteral("de_AT")), "AT"},
        {QLocale(QStringLiteral("pt_BR")), "BR"},
        {QLocale(QLocale::C), "ES"},
        {QLocale(QLocale::English, QLocale::World), "ES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        EXPECT_EQ(regionForLocale(c.locale), QString::fromLatin1(c.region));
    }
}

TEST(Region, TheSettingWinsWhenKnownInAnyCaseElseTheSystemsRegion) {
    EXPECT_EQ(effectiveRegion(u"GB"), QStringLiteral("GB"));
    EXPECT_EQ(effectiveRegion(u" gb "), QStringLiteral("GB"));
    EXPECT_EQ(effectiveRegion(u"ES"), QStringLiteral("ES"));
    for (const char16_t* unknown : {u"", u"XX", u"001", u"ESP", u"E", u"\u00C9S"}) {
        SCOPED_TRACE(QString::fromUtf16(unknown).toStdString());
        EXPECT_EQ(effectiveRegion(unknown), systemRegion());
    }
    EXPECT_TRUE(isKnownRegion(systemRegion()));
    // The rules take a region as effectiveRegion gives it; anything else is ES.
    EXPECT_EQ(NumberRules(QStringLiteral("gb")).region(), QStringLiteral("ES"));
    EXPECT_EQ(NumberRules(QStringLiteral("ZZ")).region(), QStringLiteral("ES"));
    EXPECT_EQ(NumberRules(QStringLiteral("GB")).region(), QStringLiteral("GB"));
}

}  // namespace
