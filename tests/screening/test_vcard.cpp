// The vCard reader over files of the shapes address books export, the corners
// of the format one line at a time, and the import into the address book.

#include <gtest/gtest.h>

#include <QFile>
#include <QStringEncoder>

#include "screening/contactimport.h"
#include "screening/vcard.h"
#include "tests/support/qtprinters.h"

using namespace lineko::screening;

namespace lineko::screening {
// Follows contacts from raw bytes to the address book: readVCards finds the encoding, joins folded
// lines and gives contacts plus a count of broken cards; importContacts adds their numbers to an
// Agenda; importSummary words the result for the user. Expected contacts are compared whole, with
// names and numbers in file order, and numbers stay as the card wrote them until the Agenda
// compares them. PrintTo sits in the contact's own namespace, where GoogleTest finds it by
// argument lookup, and prints the contact when a comparison fails.
void PrintTo(const VCardContact& c, std::ostream* os) {
    *os << lineko::testing::escaped(c.name) << ' ';
    PrintTo(c.numbers, os);
}
}  // namespace lineko::screening

namespace {

// Opened without text mode, so the reader gets the file's own line ends and encoding. A missing
// file is recorded as a failure with ADD_FAILURE, because GoogleTest's ASSERT macros cannot be
// used in a function that returns a value.
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(LINEKO_TEST_DATA_DIR "/screening/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "no fixture " << name;
        return {};
    }
    return file.readAll();
}

// The order of the numbers counts, since the lists are compared item by item.
VCardContact contact(const char16_t* name, std::initializer_list<const char16_t*> numbers) {
    VCardContact c{QString::fromUtf16(name), {}};
    for (const char16_t* n : numbers) c.numbers.append(QString::fromUtf16(n));
    return c;
}

TEST(VCard, TheShapesAddressBooksExport) {
    struct Case {
        const char* file;
        QList<VCardContact> contacts;
        int brokenCards;
    };
    // A card without a name gives a contact with an empty one, and a card without numbers is still
    // a contact, as "Mal" shows. Neither counts as broken; that is for cards that never reach
    // their END.
    const Case cases[] = {
        {"android-2.1.vcf",
         {contact(u"José López", {u"612345678", u"+34 955 55 01 23"}),
          contact(u"María de los Ángeles García", {u"+34600111222", u"955 55 01 24"}),
          contact(u"", {u"*31#600333444", u"911 22 33 44"})},
         0},
        {"google-3.0.vcf",
         {contact(u"Ana María García",
                  {u"+34 699 11 22 33", u"+34 955 12 34 56", u"+44 1632 960123"}),
          contact(u"Pérez, Juan", {u"955550123"})},
         0},
        {"apple-3.0.vcf",
         {contact(u"Dr. Francisco Javier Ruiz Fernández", {u"612 34 56 78", u"(955) 55-01-29"})},
         0},
        {"vcard-4.0.vcf",
         {contact(u"Sra. Lucía Gómez", {u"+34-612-345-679", u"+34-955-55-01-25"})},
         0},
        {"legacy-windows-1252.vcf",
         {contact(u"Begoña Muñoz", {u"955 00 11 22"}),
          contact(u"Iñaki Etxeberría – Taller", {u"655 00 11 22"}),
          contact(u"Núria Puig", {u"666 00 11 22"})},
         0},
        {"windows-utf16.vcf", {contact(u"Íñigo Álvarez", {u"+34 955 66 77 88"})}, 0},
        // A card without its end, junk and a stray END between cards, a value
        // ending in a soft line break just before END, and a file cut in a card.
        {"broken.vcf",
         {contact(u"Primero", {u"600000001"}), contact(u"Tercero", {u"600000003"}),
          contact(u"Mal", {})},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const VCardFile read = readVCards(fixture(c.file));
        EXPECT_EQ(read.contacts, c.contacts);
        EXPECT_EQ(read.brokenCards, c.brokenCards);
    }
}

TEST(VCard, FoldingSoftBreaksLineEndsAndCharsets) {
    struct Case {
        const char* what;
        // Some literals are split after a hex escape because C++ lets the escape run on through
        // further hex digits: "\xad" followed directly by "a" would be read as one longer number.
        QByteArray text;
        QList<VCardContact> contacts;
    };
    // Stops before the version number, which each case supplies, because folding depends on it.
    const QByteArray cardStart = "BEGIN:VCARD\r\nVERSION:";
    // Joining comes before decoding: "=C3=", a line end and "=AD" are the two bytes of one "í", so
    // decoding line by line would break it. An "=" without two hex digits after it stays as text,
    // as in "=ZZ" and a final "=3". Without a usable charset, bytes that are valid UTF-8 are read
    // as such, and a lone F1 becomes "ñ". Controls in a name turn into blanks and runs of blanks
    // shrink to one, so three controls inside "María" leave "Mar ía"; in a number they are simply
    // dropped.
    const Case cases[] = {
        {"2.1 keeps the blank a line was folded at",
         cardStart + "2.1\r\nFN:Juan\r\n P\xc3\xa9rez\r\nTEL:1\r\nEND:VCARD\r\n",
         {contact(u"Juan Pérez", {u"1"})}},
        {"3.0 takes it away",
         cardStart + "3.0\r\nFN:Juan P\r\n \xc3\xa9rez\r\nEND:VCARD\r\n",
         {contact(u"Juan Pérez", {})}},
        {"a tab folds too",
         cardStart + "4.0\r\nTEL:955\r\n\t550123\r\nEND:VCARD\r\n",
         {contact(u"", {u"955550123"})}},
        {"CR alone ends lines",
         "BEGIN:VCARD\rVERSION:3.0\rFN:Ana\rTEL:2\rEND:VCARD\r",
         {contact(u"Ana", {u"2"})}},
        {"lower case, no version, blanks after END",
         "begin:vcard\nfn:Ana\ntel:3\nend:vcard  \n",
         {contact(u"Ana", {u"3"})}},
        {"a UTF-8 byte order mark",
         "\xef\xbb\xbf"
         "BEGIN:VCARD\nFN:Ana\nEND:VCARD\n",
         {contact(u"Ana", {})}},
        {"FN wins over an N before it",
         "BEGIN:VCARD\nN:Ruiz;Pedro\nFN:Pedro R.\nEND:VCARD\n",
         {contact(u"Pedro R.", {})}},
        {"bare QUOTED-PRINTABLE, lower-case hex, stray \"=\"",
         "BEGIN:VCARD\nVERSION:2.1\nFN;QUOTED-PRINTABLE;CHARSET=utf-8:Jos=c3=a9 =ZZ=3\n"
         "END:VCARD\n",
         {contact(u"José =ZZ=3", {})}},
        {"a soft break goes on without a blank, and may end in \"=\" itself",
         "BEGIN:VCARD\nVERSION:2.1\nFN;ENCODING=QUOTED-PRINTABLE:Mar=C3=\n=ADa=\n=3D\n"
         "END:VCARD\n",
         {contact(u"María=", {})}},
        {"a Latin-1 value without a charset",
         "BEGIN:VCARD\nFN:Mu\xf1oz\nEND:VCARD\n",
         {contact(u"Muñoz", {})}},
        {"an unknown charset reads as if none were declared",
         "BEGIN:VCARD\nFN;CHARSET=X-NONE:Mu\xc3\xb1oz\nEND:VCARD\n",
         {contact(u"Muñoz", {})}},
        {"a base64 name",
         "BEGIN:VCARD\nFN;ENCODING=b:SnVhbiBQw6lyZXo=\nEND:VCARD\n",
         {contact(u"Juan Pérez", {})}},
        {"a quoted parameter value holding \":\" and \";\"",
         "BEGIN:VCARD\nTEL;X-LABEL=\"Casa: planta 1; puerta B\":955550123\nEND:VCARD\n",
         {contact(u"", {u"955550123"})}},
        {"tel: URIs in either case, blank TELs left out",
         "BEGIN:VCARD\nTEL:TEL:+34955550123;phone-context=x\nTEL:\nTEL: \nEND:VCARD\n",
         {contact(u"", {u"+34955550123"})}},
        {"a name's line breaks and controls are blanks, numbers lose their controls",
         "BEGIN:VCARD\nFN:Ana\\nMar\x01\x7f\xc2\x85\xc3\xad"
         "a\t\tL\xc3\xb3pez \r\n"
         "TEL:\xe2\x80\xaa"
         "955\x1b"
         "550123\xe2\x80\xac\nEND:VCARD\n",
         {contact(u"Ana Mar ía López", {u"955550123"})}},
        {"nothing but junk", "BEGIN:VCAR\nFN:Ana\nEND:VCARD\n", {}},
        {"an empty file", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readVCards(c.text).contacts, c.contacts);
    }
}

TEST(VCard, ALongNameIsCutWithoutSplittingACharacter) {
    // The limit counts UTF-16 units, and the emoji takes two of them. After kMaxContactName - 1
    // letters a plain cut at the limit would keep its first half, so the name has to end one unit
    // short.
    QString name = QString(kMaxContactName - 1, u'a') + QStringLiteral("\U0001F600tail");
    const VCardFile read =
        readVCards("BEGIN:VCARD\nFN:" + name.toUtf8() + "\nTEL:955550123\nEND:VCARD\n");
    ASSERT_EQ(read.contacts.size(), 1);
    EXPECT_EQ(read.contacts[0].name, QString(kMaxContactName - 1, u'a'));
    // A name that is too long is shortened; the contact and its number are kept.
    EXPECT_EQ(read.contacts[0].numbers, QStringList{QStringLiteral("955550123")});
}

TEST(VCard, AUtf16FileWithoutItsOrderMarkIsNotReadAsCards) {
    // Decoded it is a good card; without the mark its bytes hold NULs between
    // the letters, and no line reads as BEGIN:VCARD.
    QStringEncoder utf16(QStringConverter::Utf16LE);
    // The named type matters: the encoder returns a proxy that does its work on conversion to
    // QByteArray. It writes no order mark unless asked to.
    const QByteArray bytes = utf16(u"BEGIN:VCARD\r\nFN:Ana\r\nTEL:1\r\nEND:VCARD\r\n");
    EXPECT_TRUE(readVCards(bytes).contacts.isEmpty());
    // FF FE is the little-endian order mark; the same bytes behind it read as one good card.
    EXPECT_EQ(readVCards("\xff\xfe" + bytes).contacts,
              QList<VCardContact>{contact(u"Ana", {u"1"})});
}

TEST(ContactImport, AddsEveryNewNumberSkipsThoseThereAndSaysHowMany) {
    // The region lets national and international forms match: in "ES", 955550123 and +34 955 55 01
    // 23 are one number. The entry is a Block so that an import overwriting it with Allow would
    // show.
    Agenda book(QStringLiteral("ES"),
                {{QStringLiteral("955550123"), QStringLiteral("Casa"), EntryAction::Block}});
    const VCardFile file = readVCards(fixture("android-2.1.vcf"));
    const ImportResult first = importContacts(book, file);
    // "+34 955 55 01 23" is the book's "955550123" in another form.
    EXPECT_EQ(first.skipped, 1);
    EXPECT_EQ(first.unusable, 0);
    // The three cards hold six numbers: one is in the book already and five are new, which takes
    // the book from one entry to six.
    ASSERT_EQ(first.added.size(), 5);
    EXPECT_EQ(first.added[0], (AgendaEntry{QStringLiteral("612345678"),
                                           QStringLiteral("José López"), EntryAction::Allow}));
    // A number goes into the book with the spaces the card had; only the comparison sees through
    // them.
    EXPECT_EQ(first.added[2].number, QStringLiteral("955 55 01 24"));
    EXPECT_EQ(first.added[2].name, QStringLiteral("María de los Ángeles García"));
    EXPECT_EQ(book.size(), 6);
    // The book's own entry is left as it was.
    EXPECT_EQ(book.entries()[0].action, EntryAction::Block);
    EXPECT_EQ(book.entries()[0].name, QStringLiteral("Casa"));
    // New entries go after those already there, in file order.
    EXPECT_EQ(book.entries().mid(1), first.added);
    EXPECT_EQ(importSummary(first),
              QStringLiteral("Contactos Importados: 5\nOmitidos: 1 ya estaba en la Agenda."));

    // The same file again adds nothing.
    const ImportResult again = importContacts(book, file);
    EXPECT_TRUE(again.added.isEmpty());
    // All six now count as skipped: the one there from the start and the five just added. The
    // summary's verb follows the count, "estaba" for 1 and "estaban" for 6.
    EXPECT_EQ(again.skipped, 6);
    EXPECT_EQ(book.size(), 6);
    EXPECT_EQ(importSummary(again),
              QStringLiteral("Contactos Importados: 0\nOmitidos: 6 ya estaban en la Agenda."));
}

TEST(ContactImport, RepeatsInTheFileNonNumbersAndBrokenCardsAreCounted) {
    Agenda book(QStringLiteral("ES"));
    // "Dos" has no END before the next BEGIN, so the whole card is dropped and none of its numbers
    // is counted. Had they been read, 0034612345678 would be a second skip, and 5550123 would have
    // been added under "Dos", leaving the one in "Tres" as a repeat.
    const VCardFile file = readVCards(
        "BEGIN:VCARD\nFN:Uno\nTEL:612345678\nTEL:+34 612 34 56 78\nTEL:n/a\nTEL:900*\nEND:VCARD\n"
        "BEGIN:VCARD\nFN:Dos\nTEL:0034612345678\nTEL:5550123\n"
        "BEGIN:VCARD\nFN:Tres\nTEL:555 01 23\nEND:VCARD\n");
    const ImportResult result = importContacts(book, file);
    ASSERT_EQ(result.added.size(), 2);
    EXPECT_EQ(result.added[0].name, QStringLiteral("Uno"));
    EXPECT_EQ(result.added[1].name, QStringLiteral("Tres"));
    // The +34 form of Uno's first number. A repeat within the file counts as already in the book,
    // because the first one was added before it was looked up.
    EXPECT_EQ(result.skipped, 1);
    // "n/a" and "900*", neither of which the book takes as a number.
    EXPECT_EQ(result.unusable, 2);
    EXPECT_EQ(result.brokenCards, 1);
    EXPECT_EQ(book.size(), 2);
    EXPECT_EQ(importSummary(result), QStringLiteral("Contactos Importados: 2\nOmitidos: 1 ya "
                                                    "estaba en la Agenda, 2 no son números, 1 "
                                                    "contacto dañado."));
    // Reasons with a count of zero are left out, and with none left the second line goes too.
    EXPECT_EQ(importSummary(ImportResult{}), QStringLiteral("Contactos Importados: 0"));
}

}  // namespace
