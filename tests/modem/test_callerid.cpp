// The caller report shapes, each read from one line of what the modem sent.

#include <gtest/gtest.h>

#include <ostream>

#include "modem/callerid.h"
#include "tests/support/qtprinters.h"

using namespace lineko;

namespace lineko {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in lineko beside
// CallerLine; elsewhere a failed comparison would print the object's raw bytes. A field the line
// says nothing about prints as "-", while one that is present, even as a reason for no text, goes
// on to its own PrintTo.
void PrintTo(const CallerLine& l, std::ostream* os) {
    *os << "{number ";
    if (l.number)
        PrintTo(*l.number, os);
    else
        *os << "-";
    *os << ", name ";
    if (l.name)
        PrintTo(*l.name, os);
    else
        *os << "-";
    *os << "}";
}
}  // namespace lineko

namespace {

// A reason is a value of its own. In the tables below std::nullopt means the line says nothing
// about a field, whereas these three say that the field was spoken of and why it has no text.
const CallerField kPrivate = CallerField::missing(CallerAbsence::Private);
const CallerField kUnavailable = CallerField::missing(CallerAbsence::Unavailable);
const CallerField kNotSent = CallerField::missing(CallerAbsence::NotSent);
// Decodes the expected text as UTF-8, while the lines under test go in through fromLatin1, byte
// for character. That is how the single byte 0xD1 in a line can equal the Ñ typed in this source.
CallerField text(const char* t) { return CallerField::of(QString::fromUtf8(t)); }

// One line and the field it should give; std::nullopt where the reader must not take the line, or
// finds nothing behind the label.
struct FieldCase {
    const char* line;
    std::optional<CallerField> expected;
};

// The value is cut to 12 characters and trimmed before it is compared with the letters P and O. So
// the O followed by a run of blanks and "MB" is left as "O" and reads as unavailable, while "PO"
// stays a text and the digit 0 is a number. The literal with \x01 is split in two because a hex
// escape would otherwise swallow the digits behind it.
TEST(CallerId, NmbrLinesAreCutAsTheStatusLineShowsThem) {
    const FieldCase cases[] = {
        {"NMBR = 5550123", text("5550123")},
        {"NMBR=5550123", text("5550123")},
        {"NMBR:5550123", text("5550123")},
        {"DDN_NMBR = 8475550001", text("8475550001")},
        {"NMBR = 12345678901234", text("123456789012")},  // cut to 12
        {"NMBR = 555\x01"
         "0123",
         text("5550123")},  // controls dropped
        {"NMBR = P", kPrivate},
        {"NMBR=O", kUnavailable},
        {"NMBR = P ", kPrivate},
        {"NMBR = PO", text("PO")},
        {"NMBR = O            MB", kUnavailable},  // what is kept is only "O"
        {"NMBR = 0", text("0")},
        {"NMBR = ", std::nullopt},
        {"NMBR", std::nullopt},
        {"DATE = 1220", std::nullopt},
        {"nmbr = 5550123", std::nullopt},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(numberFromNmbrLine(QString::fromLatin1(c.line)), c.expected);
    }
}

// Blanks may stand before the label but another word may not, so "THE CALLER NUMBER" gives
// nothing. The last case keeps the two number readers apart: a line of the NMBR shape is not taken
// here.
TEST(CallerId, CallerNumberLinesAreCutTheSameWay) {
    const FieldCase cases[] = {
        {"CALLER NUMBER: 5550123", text("5550123")},
        {"CALLER'S NUMBER: 5550123", text("5550123")},
        {"  CALLER NUMBER:5550123", text("5550123")},
        {"CALLER NUMBER: 12345678901234", text("123456789012")},
        {"CALLER NUMBER: P", kPrivate},
        {"CALLER'S NUMBER: O", kUnavailable},
        {"CALLER NUMBER:", std::nullopt},
        {"THE CALLER NUMBER: 5550123", std::nullopt},
        {"NMBR = 5550123", std::nullopt},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(numberFromCallerNumberLine(QString::fromLatin1(c.line)), c.expected);
    }
}

// Blanks at the end go, while the comma and the blanks inside a name stay. "NAMES = X" shows that
// the label has to be the whole word and not just a beginning of it.
TEST(CallerId, NameLinesKeepTheNameOrItsReason) {
    const FieldCase cases[] = {
        {"NAME = JUAN PEREZ", text("JUAN PEREZ")},
        {"NAME=JUAN PEREZ  ", text("JUAN PEREZ")},
        {"NAME = PEREZ, JUAN", text("PEREZ, JUAN")},
        {"CALLER NAME: MARIA", text("MARIA")},
        {"NAME = MU\xd1OZ", text("MUÑOZ")},
        {"NAME = P", kPrivate},
        {"NAME=O", kUnavailable},
        {"NAME = ", std::nullopt},
        {"NAMES = X", std::nullopt},
        {"NMBR = 5550123", std::nullopt},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(nameFromNameLine(QString::fromLatin1(c.line)), c.expected);
    }
    // The 100 letters have to reach past kMaxCallerName for the cut to show. Raise this count too
    // if that limit is ever set above 100.
    const QString longName = QStringLiteral("NAME = ") + QString(100, QLatin1Char('A'));
    EXPECT_EQ(nameFromNameLine(longName),
              CallerField::of(QString(kMaxCallerName, QLatin1Char('A'))));
}

// Two levels of absence: an empty outer optional means the line is no report at all, while an
// empty member of CallerLine means the report says nothing of that field.
struct LineCase {
    const char* line;
    std::optional<CallerLine> expected;
};

// A letter other than P and O, such as the X here, still yields a report, with NotSent as its
// reason. A reason line that names neither the number nor the name yields none.
TEST(CallerId, ReasonLinesSpeakOfTheFieldTheyName) {
    const LineCase cases[] = {
        {"REASON FOR NO CALLER NUMBER: P", CallerLine{kPrivate, std::nullopt}},
        {"REASON FOR NO CALLER NUMBER: O", CallerLine{kUnavailable, std::nullopt}},
        {"REASON FOR NO CALLER NUMBER:X", CallerLine{kNotSent, std::nullopt}},
        {"REASON FOR NO CALLER NAME: P", CallerLine{std::nullopt, kPrivate}},
        {"REASON FOR NO CALLER NAME: O", CallerLine{std::nullopt, kUnavailable}},
        {"REASON FOR SOMETHING: P", std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(reasonForNoCallerLine(QString::fromLatin1(c.line)), c.expected);
    }
}

// A message may come in either letter case and with blanks around it. The fields pass through the
// same rules as the text lines: a lone P or O is a reason, a number is cut to 12 and loses its
// control bytes.
TEST(CallerId, HexMessagesWithARightChecksumGiveTheirFields) {
    const LineCase cases[] = {
        // SDMF: date and time, then the number.
        {"040F313232303135333035353530313233FA", CallerLine{text("5550123"), std::nullopt}},
        {"040f313232303135333035353530313233fa", CallerLine{text("5550123"), std::nullopt}},
        {"  040F313232303135333035353530313233FA ", CallerLine{text("5550123"), std::nullopt}},
        {"040931323230313533305015", CallerLine{kPrivate, std::nullopt}},
        {"040931323230313533304F16", CallerLine{kUnavailable, std::nullopt}},
        // MDMF: date, number, name.
        {"802201083132323031353330020A38343735353530303031070A4A55414E20504552455AD3",
         CallerLine{text("8475550001"), text("JUAN PEREZ")}},
        // Reasons for no number and no name.
        {"8010010831323230313533300401500801502B", CallerLine{kPrivate, kPrivate}},
        {"80140108313232303135333004014F07054D415249410B", CallerLine{kUnavailable, text("MARIA")}},
        {"800C02073535353031323308014FAE", CallerLine{text("5550123"), kUnavailable}},
        // A Latin-1 name, and an unknown parameter (03) skipped.
        {"801902073535353031323307054D55D14F5A03073535353031323362",
         CallerLine{text("5550123"), text("MUÑOZ")}},
        // Too long a number is cut; a control byte inside it is dropped.
        {"801302113132333435363738393031323334353637E1",
         CallerLine{text("123456789012"), std::nullopt}},
        {"800A02083535350D30313233FA", CallerLine{text("5550123"), std::nullopt}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(callerFromHexLine(QString::fromLatin1(c.line)), c.expected);
        // The general reader has to reach the same answer, which proves that none of the label
        // shapes it also knows takes a hex line away.
        EXPECT_EQ(callerReportOnLine(QString::fromLatin1(c.line)), c.expected);
    }
}

// A message is taken whole or not at all: even where the number could still be read, a wrong sum,
// a cut or a surplus byte discards everything. Blanks around the digits are accepted in the test
// above, but one between them is not.
TEST(CallerId, BrokenHexMessagesGiveNothing) {
    const char* cases[] = {
        "040F313232303135333035353530313233FB",    // checksum off by one
        "040F313232303135333035353530313233",      // checksum missing
        "040F3132323031353330353535303132",        // cut in the number
        "040F313232303135333035353530313233FA00",  // a byte behind the message
        "040F313232303135333035353530313233F",     // odd number of digits
        "040F31323230313533303535353031323GFA",    // not a hex digit
        "040F 313232303135333035353530313233FA",   // a blank inside
        "8004020535350B",                          // a parameter running past the end
        "06030B0101EA",                            // a message of another type
        "040331323264",                            // SDMF shorter than its date
        "",
        "00",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_EQ(callerFromHexLine(QString::fromLatin1(c)), std::nullopt);
    }
}

// The label at the start of the line decides the shape. "NAME = NMBR OF JUAN" must come out as a
// name although it contains the other label, so a search for NMBR anywhere in the line may not win
// over it.
TEST(CallerId, OneLineIsReadInTheShapeItHas) {
    const LineCase cases[] = {
        {"NMBR = 5550123", CallerLine{text("5550123"), std::nullopt}},
        {"CALLER NUMBER: 5550123", CallerLine{text("5550123"), std::nullopt}},
        {"NAME = NMBR OF JUAN", CallerLine{std::nullopt, text("NMBR OF JUAN")}},
        {"NAME = ", std::nullopt},
        {"REASON FOR NO CALLER NUMBER: P", CallerLine{kPrivate, std::nullopt}},
        {"DATE = 1220", std::nullopt},
        {"TIME = 2151", std::nullopt},
        {"nmbr = 5550123", std::nullopt},
        {"NMB = 5550123", std::nullopt},
        {"RING", std::nullopt},
        {"2", std::nullopt},
        {"ATV0", std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(callerReportOnLine(QString::fromLatin1(c.line)), c.expected);
    }
}

// Follows one CallerData through the lines of a call. The first value a field gets stays, and
// numberReported tells whether the number was spoken of, which a reason such as P does as well as
// digits.
TEST(CallerId, TheCallsDataTakesEachLineAndCountsReasonsAsReports) {
    CallerData call;
    EXPECT_FALSE(call.numberReported);
    // The result is dereferenced without a check, so the lines merged here have to be ones the
    // reader accepts; an empty optional would make this undefined behaviour.
    call.merge(*callerReportOnLine(u"NAME = JUAN PEREZ"));
    EXPECT_FALSE(call.numberReported) << "a name alone is no number";
    EXPECT_EQ(call.name, text("JUAN PEREZ"));
    call.merge(*callerReportOnLine(u"NMBR = P"));
    EXPECT_TRUE(call.numberReported);
    EXPECT_EQ(call.number, kPrivate);
    EXPECT_EQ(call.name, text("JUAN PEREZ")) << "a number line leaves the name alone";
    // What the call has stays: a later line only adds.
    call.merge(*callerReportOnLine(u"NMBR = 5550123"));
    call.merge(*callerReportOnLine(u"NAME = BETO"));
    EXPECT_EQ(call.number, kPrivate);
    EXPECT_EQ(call.name, text("JUAN PEREZ"));
    // A reason fills the field as a name would: the BETO that follows a withheld name is not taken
    // over.
    CallerData withheldName;
    withheldName.merge(*callerReportOnLine(u"REASON FOR NO CALLER NAME: P"));
    withheldName.merge(*callerReportOnLine(u"NAME = BETO"));
    EXPECT_EQ(withheldName.name, CallerField::missing(CallerAbsence::Private));
    call.clear();
    EXPECT_EQ(call, CallerData());

    EXPECT_EQ(statusTextForAbsence(CallerAbsence::Private),
              QStringLiteral("Llamada Entrante... Número Privado!"));
    EXPECT_EQ(statusTextForAbsence(CallerAbsence::Unavailable),
              QStringLiteral("Llamada Entrante... Número NO Disponible!"));
    // NotSent has no text of its own, so whoever shows the status has to handle an empty result
    // here.
    EXPECT_EQ(statusTextForAbsence(CallerAbsence::NotSent), std::nullopt);
}

}  // namespace
