#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace lineko::screening {

struct VCardContact {
    QString name;
    QStringList numbers;  // every TEL of the card, in order, as written

    friend bool operator==(const VCardContact& a, const VCardContact& b) {
        return a.name == b.name && a.numbers == b.numbers;
    }
    friend bool operator!=(const VCardContact& a, const VCardContact& b) { return !(a == b); }
};

struct VCardFile {
    QList<VCardContact> contacts;  // in the file's order
    int brokenCards = 0;           // cards that were skipped
};

// The longest name kept; a longer one is cut.
inline constexpr int kMaxContactName = 128;

// Reads the cards of a vCard file (.vcf) as address books export them:
//  - versions 2.1 (Android's export: quoted-printable values, CHARSET=, bare
//    parameters such as TEL;CELL), 3.0 and 4.0 (TEL as a "tel:" URI, quoted
//    parameter values), group prefixes ("item1.TEL", as Apple writes);
//  - folded lines (a line starting with a blank goes on the one before: in 2.1
//    the blank stays, as 2.1 folds at a blank, in 3.0 and 4.0 it goes) and the
//    soft line breaks of quoted-printable values;
//  - lines ending in CRLF, LF or CR; a UTF-8 or UTF-16 byte order mark;
//  - values in the charset they declare; without one, UTF-8 when they are valid
//    UTF-8, else Windows-1252 (what older Windows programs and phones wrote);
//  - several cards per file, anything between them ignored.
// The name is FN, or else N as "prefix given additional family suffix"; control
// characters in it become blanks, runs of blanks one. A TEL "tel:" URI gives the
// number before its parameters; control characters are dropped from numbers.
// A card that does not end (a BEGIN:VCARD before its END:VCARD, or the file's
// end) is skipped and counted in brokenCards; the cards around it are read.
// Lines a card cannot use (no ":", unknown properties, a photo's data) are
// ignored.
VCardFile readVCards(QByteArrayView bytes);

}  // namespace lineko::screening
