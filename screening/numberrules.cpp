#include "screening/numberrules.h"

#include <phonenumbers/phonenumberutil.h>

#include <string>

namespace lineko::screening {

namespace {

using i18n::phonenumbers::PhoneNumber;
using i18n::phonenumbers::PhoneNumberUtil;

PhoneNumberUtil& util() { return *PhoneNumberUtil::GetInstance(); }

bool isDropped(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

// The decimal digits of a text, in ASCII, in order (any script's digits count,
// as libphonenumber reads them).
QString digitsOf(QStringView text) {
    QString digits;
    for (QChar c : text) {
        if (c.isDigit()) digits += QChar(u'0' + c.digitValue());
    }
    return digits;
}

// Whether the first "+" or digit of the text is a "+" (the full-width one too).
bool startsWithPlus(QStringView text) {
    for (QChar c : text) {
        if (c == u'+' || c == u'\uFF0B') return true;
        if (c.isDigit()) return false;
    }
    return false;
}

// The region's preferred international prefix, read from how libphonenumber
// writes a number of another country for a caller in the region: "00 1 201-..."
// from ES, "011 44 ..." from US, "8~10 ..." (wait for the tone) from RU. Empty
// where it writes "+": the region has several prefixes and no preferred one.
QString internationalPrefixOf(const std::string& region) {
    PhoneNumber example;
    if (!util().GetExampleNumber(region == "US" ? "GB" : "US", &example)) return {};
    std::string written;
    util().FormatOutOfCountryCallingNumber(example, region, &written);
    const QString text = QString::fromStdString(written);
    if (startsWithPlus(text)) return {};
    return digitsOf(QStringView(text).left(text.indexOf(u' ')));
}

}  // namespace

bool isKnownRegion(QStringView region) {
    if (region.size() != 2) return false;
    return util().GetCountryCodeForRegion(region.toString().toStdString()) != 0;
}

QString regionForLocale(const QLocale& locale) {
    const QString region = QLocale::territoryToCode(locale.territory());
    return isKnownRegion(region) ? region : kFallbackRegion;
}

QString systemRegion() { return regionForLocale(QLocale::system()); }

QString effectiveRegion(QStringView configured) {
    const QString region = configured.trimmed().toString().toUpper();
    return isKnownRegion(region) ? region : systemRegion();
}

bool isPattern(QStringView number) { return number.trimmed().endsWith(u'*'); }

NumberRules::NumberRules(const QString& region)
    : region_(isKnownRegion(region) ? region : kFallbackRegion) {
    const std::string code = region_.toStdString();
    countryCode_ = util().GetCountryCodeForRegion(code);
    std::string trunk;
    util().GetNddPrefixForRegion(code, true, &trunk);
    trunkPrefix_ = QString::fromStdString(trunk);
    internationalPrefix_ = internationalPrefixOf(code);
}

QString NumberRules::key(QStringView number) const {
    if (number.size() > kMaxNumberText) return {};
    QString cleaned;
    cleaned.reserve(number.size());
    for (QChar c : number) {
        if (!isDropped(c)) cleaned += c;
    }
    const QString digits = digitsOf(cleaned);
    if (digits.isEmpty() || digits.size() > kMaxDigits) return {};

    PhoneNumber parsed;
    if (util().Parse(cleaned.toStdString(), region_.toStdString(), &parsed) ==
            PhoneNumberUtil::NO_PARSING_ERROR &&
        util().IsPossibleNumberWithReason(parsed) == PhoneNumberUtil::IS_POSSIBLE) {
        std::string e164;
        util().Format(parsed, PhoneNumberUtil::E164, &e164);
        return QString::fromStdString(e164);
    }
    return digits;
}

std::optional<PatternKey> NumberRules::patternKey(QStringView number) const {
    QStringView prefix = number.trimmed();
    if (prefix.endsWith(u'*')) prefix.chop(1);
    prefix = prefix.trimmed();
    if (prefix.size() > kMaxNumberText) return std::nullopt;
    // "*" alone: every key, of either kind.
    if (prefix.isEmpty()) return PatternKey{};
    const QString digits = digitsOf(prefix);
    const bool plus = startsWithPlus(prefix);
    if ((digits.isEmpty() && !plus) || digits.size() > kMaxDigits) return std::nullopt;

    const QString country = QString::number(countryCode_);
    PatternKey key;
    key.digits = digits;
    if (plus)
        key.international = u'+' + digits;
    else if (!internationalPrefix_.isEmpty() && digits.startsWith(internationalPrefix_))
        key.international = u'+' + digits.mid(internationalPrefix_.size());
    else if (!trunkPrefix_.isEmpty() && digits.startsWith(trunkPrefix_))
        key.international = u'+' + country + digits.mid(trunkPrefix_.size());
    else
        key.international = u'+' + country + digits;
    return key;
}

}  // namespace lineko::screening
