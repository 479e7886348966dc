#include <QChar>
#include <QString>
#include <QStringList>

#include "screening/numberrules.h"
#include "screening/vcard.h"
#include "tests/fuzz/fuzzchecks.h"

namespace lineko::fuzz {

namespace {

using screening::VCardContact;
using screening::VCardFile;

bool isControl(QChar c) {
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format;
}

std::string checkContact(const VCardContact& contact) {
    if (contact.name.size() > screening::kMaxContactName) return "a name longer than its limit";
    if (contact.name != contact.name.simplified()) return "a name with blanks around or in runs";
    for (QChar c : contact.name) {
        if (isControl(c)) return "a control character in a name";
    }
    for (const QString& number : contact.numbers) {
        if (number.isEmpty()) return "an empty number";
        if (number != number.trimmed()) return "a number with blanks around it";
        for (QChar c : number) {
            if (isControl(c)) return "a control character in a number";
        }
    }
    return {};
}

qsizetype countBegins(QByteArrayView input) {
    return input.toByteArray().toLower().count("begin:vcard");
}

}  // namespace

std::string checkVCard(QByteArrayView input) {
    const VCardFile file = screening::readVCards(input);
    qsizetype numbers = 0;
    for (const VCardContact& contact : file.contacts) {
        if (std::string f = checkContact(contact); !f.empty()) return f;
        numbers += contact.numbers.size();
    }

    // A UTF-16 file is read as a whole in its own encoding; bytes after it would
    // be too.
    const bool utf16 = input.startsWith("\xFF\xFE") || input.startsWith("\xFE\xFF");
    if (!utf16) {
        if (file.contacts.size() + file.brokenCards > countBegins(input))
            return "more cards than BEGIN:VCARD lines";

        // Whatever came before, a good card after it is read, and what came
        // before reads as it did: a broken card never takes its neighbour along.
        const QByteArray good =
            "\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:Fuzz\r\nTEL:+34955550123\r\nEND:VCARD\r\n";
        const VCardFile more = screening::readVCards(input.toByteArray() + good);
        const VCardContact expected{QStringLiteral("Fuzz"), {QStringLiteral("+34955550123")}};
        if (more.contacts.isEmpty() || more.contacts.back() != expected)
            return "a good card after the input was not read";
        if (more.contacts.first(more.contacts.size() - 1) != file.contacts ||
            more.brokenCards != file.brokenCards)
            return "a card after the input changed what came before it";
    }

    // The first number's key, as the address book compares it: E.164 or
    // digits. libphonenumber takes some 25 us a number, a third of what the
    // rest of the check costs, so one number an input.
    static const screening::NumberRules rules(QStringLiteral("ES"));
    for (const VCardContact& contact : file.contacts) {
        if (contact.numbers.isEmpty()) continue;
        const QString key = rules.key(contact.numbers.front());
        const bool e164 = key.startsWith(u'+');
        if (e164 && (key.size() < 3 || key.size() > 18)) return "an E.164 key of a wrong length";
        if (key.size() > screening::NumberRules::kMaxDigits) return "a key too long";
        for (qsizetype i = e164 ? 1 : 0; i < key.size(); ++i) {
            if (key[i] < u'0' || key[i] > u'9') return "a key with more than digits";
        }
        break;
    }
    return {};
}

}  // namespace lineko::fuzz
