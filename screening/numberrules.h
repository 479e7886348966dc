#pragma once

#include <QLocale>
#include <QString>
#include <QStringView>
#include <optional>

namespace lineko::screening {

// The region numbers are read in when nothing better is known.
inline const QString kFallbackRegion = QStringLiteral("ES");

// Whether the number rules know the region: an ISO 3166 code such as "ES" or
// "GB", in capitals. "001" (the non-geographic numbers) is not a region.
bool isKnownRegion(QStringView region);

// The region of a locale ("es_ES" gives "ES", "en_GB" "GB"), or kFallbackRegion
// when the locale names no territory the rules know (the C locale, "en_001").
QString regionForLocale(const QLocale& locale);
QString systemRegion();

// The region a "[Screening] Region=" value stands for: the value, blanks cut and
// in capitals, when the rules know it; else systemRegion().
QString effectiveRegion(QStringView configured);

// The prefix a pattern entry matches, in the two forms a number's key can take
// (see NumberRules::key). A number matches when its key begins with the form of
// its own kind.
struct PatternKey {
    QString international;  // "+34900": matched against keys in E.164
    QString digits;         // "900": matched against keys of numbers read by their digits

    friend bool operator==(const PatternKey& a, const PatternKey& b) {
        return a.international == b.international && a.digits == b.digits;
    }
};

// Whether an address book number is a pattern: it ends in "*", blanks aside.
bool isPattern(QStringView number);

// How numbers compare, for one region.
//
// A number's key is its E.164 form ("+34955550123") when libphonenumber reads it
// as a number of possible length in the region: written nationally ("955550123",
// with or without the trunk prefix where the region has one: "01632 960123" in
// GB), internationally ("+34 955 55 01 23", "0034955550123" behind the region's
// international prefix) or with the country code in front ("34955550123").
// Length alone decides, not the ranges in libphonenumber's tables, so a number
// in a range allocated after those tables still meets its other forms. Anything
// else (a short local number such as "5550123", which could be in any area; an
// unknown country code) is keyed by its digits alone, so it meets only numbers
// with the same digits, and never one in E.164, which starts with "+".
// Control and format characters (the bidi marks phones put around numbers) are
// dropped first. A text of more than kMaxNumberText characters, or one whose
// digits are none or more than kMaxDigits, is no number: its key is empty, and
// an empty key meets nothing.
class NumberRules {
public:
    static constexpr int kMaxNumberText = 256;
    static constexpr int kMaxDigits = 32;

    // An unknown region reads as kFallbackRegion.
    explicit NumberRules(const QString& region = kFallbackRegion);

    const QString& region() const { return region_; }
    int countryCode() const { return countryCode_; }
    // The region's trunk (national) prefix, "0" in GB, empty in ES.
    const QString& trunkPrefix() const { return trunkPrefix_; }
    // The region's international prefix, "00" in ES, "011" in US.
    const QString& internationalPrefix() const { return internationalPrefix_; }

    QString key(QStringView number) const;

    // The key of a pattern's prefix, the "*" and anything after the last digit
    // left out: written with "+" or behind the international prefix it stands
    // for "+" and its digits; behind the trunk prefix, or with no prefix, for the
    // region's country code and its digits ("900" in ES: "+34900"). So "900*",
    // "+34900*" and "0034900*" are the same pattern in ES. Its digits form is
    // the prefix's digits as written. "*" alone (and "+*") matches every number
    // that has a key; the bare international prefix ("00*" in ES) every number
    // read in E.164, whatever its country. nullopt when the prefix is too long,
    // or holds something but no digit ("abc*"): no pattern at all.
    std::optional<PatternKey> patternKey(QStringView number) const;

private:
    QString region_;
    int countryCode_ = 0;
    QString trunkPrefix_;
    QString internationalPrefix_;
};

}  // namespace lineko::screening
