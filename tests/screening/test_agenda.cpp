// The address book: which entry a call's number finds (exact first, then the
// longest pattern), keeping its indexes right through edits, and the decision
// built on it.

#include <gtest/gtest.h>

#include "screening/agenda.h"
#include "screening/decision.h"
#include "tests/support/qtprinters.h"

using namespace lineko::screening;
using lineko::CallerAbsence;
using lineko::CallerData;

namespace {

// Looks calls up in small address books and checks which entry answers, then gives such books to
// decideCall() and checks the rejection, the name and the status text that come out. A match,
// add() and indexOfSame() all speak in positions within entries(), and those positions shift when
// an earlier entry is removed. The editing test is therefore one sequence on one book, where each
// step counts on the ones before it. Numbers are compared in the form the book's region gives
// them, while entries keep the text they were written with.
AgendaEntry block(QStringView number, QStringView name = {}) {
    return {number.toString(), name.toString(), EntryAction::Block};
}
AgendaEntry allow(QStringView number, QStringView name = {}) {
    return {number.toString(), name.toString(), EntryAction::Allow};
}

// The entry's number, or "-" when nothing matched.
QString found(const Agenda& book, const char16_t* number) {
    const auto match = book.match(QString::fromUtf16(number));
    // Gives back the text as it was entered, not the compared form, so a test can tell two
    // spellings of one number apart.
    return match ? book.entries().at(match->index).number : QStringLiteral("-");
}

TEST(Agenda, AnExactEntryWinsThenTheLongestPattern) {
    // Pattern length is judged on the international form: "900*" counts as +34900 and is shorter
    // than +3490012. So 900124000, read as +34900124000, goes to the second, while 0034900999999
    // begins only with the first. The entries do not stand in order of length, so list order alone
    // would give other answers.
    const Agenda book(QStringLiteral("ES"), {
                                                block(u"900*", u"Líneas 900"),
                                                allow(u"900 123 456", u"Banco"),
                                                block(u"+3490012*"),
                                                block(u"955550123"),
                                                allow(u"9555*"),
                                                block(u"555*"),
                                            });
    struct Case {
        const char16_t* call;
        const char16_t* entry;
        // Tells a pattern's match from an exact one; it is not looked at in the cases where
        // nothing matches.
        bool byPattern;
    };
    const Case cases[] = {
        // The exact entry over both patterns that also cover it.
        {u"900123456", u"900 123 456", false},
        {u"+34 900 123 456", u"900 123 456", false},
        // The longer pattern over the shorter, whichever form each was written in.
        {u"900124000", u"+3490012*", true},
        {u"0034900999999", u"900*", true},
        // An exact "Bloquear" inside an allowed range.
        {u"955550123", u"955550123", false},
        {u"955550124", u"9555*", true},
        // A short local number finds patterns by its digits.
        {u"5550123", u"555*", true},
        // Nothing.
        {u"901000000", u"-", false},
        {u"", u"-", false},
        {u"NO Enviado", u"-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.call).toStdString());
        EXPECT_EQ(found(book, c.call), QString::fromUtf16(c.entry));
        // found() gives only the entry's text, so the lookup is made again to see how the entry
        // was reached.
        if (const auto match = book.match(QString::fromUtf16(c.call))) {
            EXPECT_EQ(match->byPattern, c.byPattern);
        }
    }
}

TEST(Agenda, APatternMatchesEveryNumberItsPrefixBegins) {
    // Every cut of a number, as the user would type its beginning, makes a
    // pattern that matches the whole number. Cuts that end inside the region's
    // international prefix ("0" of "0034...") are left out: they could begin
    // a national number too.
    struct Case {
        const char* region;
        const char16_t* number;
    };
    const Case cases[] = {
        {"ES", u"955 55 01 23"},     {"ES", u"+34 955 55 01 23"},
        {"ES", u"0034955550123"},    {"ES", u"5550123"},
        {"GB", u"01632 960123"},     {"GB", u"+44 1632 960123"},
        {"GB", u"0044 1632 960123"}, {"US", u"(202) 555-0123"},
        {"US", u"1-202-555-0123"},   {"US", u"011 34 955 55 01 23"},
        {"IT", u"06 1234 5678"},     {"DE", u"030 123456"},
    };
    for (const Case& c : cases) {
        const QString region = QString::fromLatin1(c.region);
        const QString number = QString::fromUtf16(c.number);
        const NumberRules rules(region);
        // Stops one short of the full number, so the star always stands for at least one more
        // character.
        for (qsizetype cut = 1; cut < number.size(); ++cut) {
            const QString prefix = number.left(cut);
            // The prefix may hold blanks, brackets, hyphens or a plus; only its digits can be held
            // against the international prefix below.
            QString digits;
            for (QChar ch : prefix) {
                if (ch.isDigit()) digits += ch;
            }
            // The first cut of "(202) 555-0123" is "(", which has neither a digit nor a plus and
            // so makes no pattern.
            if (digits.isEmpty() && !prefix.contains(u'+')) continue;
            // With "00" as the international prefix, a cut whose digits are "0" is skipped, but
            // "00" itself is as long as the prefix and is tried. With "011" the cuts "0" and "01"
            // are skipped.
            if (rules.internationalPrefix().startsWith(digits) &&
                digits.size() < rules.internationalPrefix().size())
                continue;
            SCOPED_TRACE(
                QStringLiteral("%1: %2* over %3").arg(region, prefix, number).toStdString());
            // A new book holding just this pattern, so a match can come from nothing else. The
            // size check that follows separates a pattern the book refused from one that was taken
            // but did not match.
            const Agenda book(region, {block(prefix + u'*')});
            ASSERT_EQ(book.size(), 1);
            const auto match = book.match(number);
            ASSERT_TRUE(match) << "key " << rules.key(number).toStdString();
            EXPECT_TRUE(match->byPattern);
        }
    }
}

TEST(Agenda, TheFirstOfEntriesThatMeetWinsAndEditsKeepTheIndexesRight) {
    Agenda book(QStringLiteral("ES"));
    // add() appends and returns the new entry's index. The first two entries are one number in two
    // spellings, and the last two patterns both read as +34900, so in each pair only the order
    // decides.
    EXPECT_EQ(book.add(allow(u"955550123", u"Primero")), 0);
    EXPECT_EQ(book.add(block(u"+34 955 55 01 23", u"Segundo")), 1);
    EXPECT_EQ(book.add(block(u"612345678", u"Tercero")), 2);
    EXPECT_EQ(book.add(block(u"900*")), 3);
    EXPECT_EQ(book.add(allow(u"0034900*")), 4);
    EXPECT_EQ(found(book, u"955550123"), QStringLiteral("955550123"));
    EXPECT_EQ(found(book, u"900000001"), QStringLiteral("900*"));

    // Removing the first brings the second forward, and the one after it still
    // answers for its own number at its new index.
    ASSERT_TRUE(book.remove(0));
    EXPECT_EQ(found(book, u"955550123"), QStringLiteral("+34 955 55 01 23"));
    // The third entry was at 2 and moved down when entry 0 went. An index still holding the old
    // position would point at "900*" here.
    EXPECT_EQ(book.match(u"612345678")->index, 1);
    EXPECT_EQ(found(book, u"900000001"), QStringLiteral("900*"));
    // After the first removal "900*" is at 2; taking it out leaves its twin "0034900*" to answer.
    ASSERT_TRUE(book.remove(2));
    EXPECT_EQ(found(book, u"900000001"), QStringLiteral("0034900*"));

    // A replaced number no longer finds its entry; the new one does.
    ASSERT_TRUE(book.replace(1, block(u"911111111", u"Cambiado")));
    EXPECT_EQ(found(book, u"612345678"), QStringLiteral("-"));
    EXPECT_EQ(found(book, u"911111111"), QStringLiteral("911111111"));

    // Out of range, or no number: the book stays as it was.
    EXPECT_FALSE(book.remove(-1));
    // size() is the first index past the end, so this and the -1 above try both edges of the
    // range.
    EXPECT_FALSE(book.remove(book.size()));
    EXPECT_FALSE(book.replace(book.size(), allow(u"611111111")));
    // The index is good and only the number is not. A refused replace() must leave the old entry
    // whole, which the check of entry 0 below confirms.
    EXPECT_FALSE(book.replace(0, allow(u"ABC")));
    EXPECT_EQ(book.entries().at(0).number, QStringLiteral("+34 955 55 01 23"));
    // Five entries were added and two removed; a replacement does not change the count.
    EXPECT_EQ(book.size(), 3);
}

TEST(Agenda, NoNumberIsRefusedAndRepeatsAreFoundInTheComparedForm) {
    Agenda book(QStringLiteral("ES"));
    // "abc*" ends in a star but has no digits before it, which is not the same as a lone "*": that
    // one is a valid pattern for every number.
    for (const char16_t* none : {u"", u"   ", u"ABC", u"abc*", u"\x01\x02"}) {
        SCOPED_TRACE(QString::fromUtf16(none).toStdString());
        EXPECT_EQ(book.add(block(none)), -1);
    }
    EXPECT_EQ(book.size(), 0);

    book.add(allow(u"955550123"));
    book.add(block(u"900*"));
    book.add(block(u"5550123"));
    EXPECT_EQ(book.indexOfSame(u"0034 955 55 01 23"), 0);
    EXPECT_EQ(book.indexOfSame(u"+34900*"), 1);
    EXPECT_EQ(book.indexOfSame(u"555 01 23"), 2);
    // Being the same means an equal compared form, not being covered: 9001* lies inside 900* and
    // is still new. Likewise a pattern never equals an exact number with the same digits, and the
    // short 5550123 is not taken for +345550123.
    EXPECT_EQ(book.indexOfSame(u"9001*"), -1);
    EXPECT_EQ(book.indexOfSame(u"955550123*"), -1);
    EXPECT_EQ(book.indexOfSame(u"+345550123"), -1);
    EXPECT_EQ(book.indexOfSame(u"ABC"), -1);

    EXPECT_EQ(book.addIfNew(allow(u"0034955550123")), Agenda::AddResult::AlreadyThere);
    // The book has this pattern as a block and the new entry allows it. The number alone decides,
    // so the entry is turned away and the existing action stands.
    EXPECT_EQ(book.addIfNew(allow(u"+34900*")), Agenda::AddResult::AlreadyThere);
    EXPECT_EQ(book.addIfNew(allow(u"ABC")), Agenda::AddResult::NoNumber);
    EXPECT_EQ(book.size(), 3);
    EXPECT_EQ(book.addIfNew(allow(u"955550124")), Agenda::AddResult::Added);
    EXPECT_EQ(book.indexOfSame(u"+34955550124"), 3);
}

TEST(Agenda, TheRegionReadsTheBooksNationalNumbers) {
    // One list goes into two books. In GB the leading 0 is a trunk prefix and the number reads as
    // +441632960123; in ES the same text does not become that number, so the call finds nothing.
    const QList<AgendaEntry> entries{block(u"01632 960123")};
    EXPECT_EQ(found(Agenda(QStringLiteral("GB"), entries), u"+441632960123"),
              QStringLiteral("01632 960123"));
    EXPECT_EQ(found(Agenda(QStringLiteral("ES"), entries), u"+441632960123"), QStringLiteral("-"));
}

TEST(EntryAction, StoredTextsReadBack) {
    for (EntryAction action : {EntryAction::Allow, EntryAction::Block})
        EXPECT_EQ(actionFromText(actionText(action)), action);
    // The words are spelled out because the round trip above would pass with any two distinct
    // texts, while entries already stored need exactly these.
    EXPECT_EQ(actionText(EntryAction::Allow), QStringLiteral("Permitir"));
    EXPECT_EQ(actionText(EntryAction::Block), QStringLiteral("Bloquear"));
    EXPECT_EQ(actionFromText(u" bloquear "), EntryAction::Block);
    // The whole word has to fit. An unknown text gives no action at all instead of falling back to
    // one of the two.
    EXPECT_EQ(actionFromText(u"Bloqueada"), std::nullopt);
    EXPECT_EQ(actionFromText(u""), std::nullopt);
}

TEST(Decision, WhichCallIsRejectedAndTheNameItShows) {
    const Agenda book(QStringLiteral("ES"), {
                                                block(u"955550123", u"Pesado"),
                                                allow(u"612345678", u"Mamá"),
                                                block(u"900*"),
                                                allow(u"900123456"),
                                            });
    // The lone star covers every number that came with a call, and the exact entry still wins over
    // it.
    const Agenda everyone(QStringLiteral("ES"), {block(u"*"), allow(u"612345678", u"Mamá")});
    const BlockSwitches off;
    // The first flag is for private calls and the second for unavailable ones; swapping them would
    // make the "other switch" cases fail.
    const BlockSwitches privateOn{true, false};
    const BlockSwitches unavailableOn{false, true};
    const BlockSwitches both{true, true};
    const auto number = [](const char* n, const QString& name = {}) {
        return CallerData::ofNumber(QString::fromUtf8(n), name);
    };
    const auto without = [](CallerAbsence why, const QString& name = {}) {
        return CallerData::withoutNumber(why, name);
    };
    using R = RejectReason;
    struct Case {
        const char* what;
        // Held by reference, so both books have to be declared before the table and outlive it.
        const Agenda& book;
        CallerData caller;
        bool ourCall;
        BlockSwitches switches;
        R reason;
        // The entry's name comes first and the exchange's fills in when the entry has none: "MAMA"
        // shows as "Mamá", but 900123456 has no name in the book and shows "BANCO".
        const char16_t* name;
        const char16_t* status;
    };
    const QString acme = QStringLiteral("ACME");
    // Without a number only a switch can reject: the star does not catch a private call or an
    // empty number, and an empty number is not stopped by either switch. The status quotes the
    // number as the call brought it, so +34955550123 keeps its prefix although the entry is
    // written without one.
    const Case cases[] = {
        {"blocked entry", book, number("+34955550123", acme), false, off, R::BlockedEntry,
         u"Pesado", u"Llamada Bloqueada del Número: +34955550123"},
        {"blocked entry, our call", book, number("955550123", acme), true, both, R::None, u"Pesado",
         u""},
        {"allowed entry", book, number("612345678", QStringLiteral("MAMA")), false, both, R::None,
         u"Mamá", u""},
        {"blocked pattern", book, number("900555555"), false, off, R::BlockedEntry, u"",
         u"Llamada Bloqueada del Número: 900555555"},
        {"allowed inside a blocked range, no name of its own", book,
         number("900123456", QStringLiteral("BANCO")), false, off, R::None, u"BANCO", u""},
        {"unknown", book, number("911111111", acme), false, both, R::None, u"ACME", u""},
        {"private, switches off", book, without(CallerAbsence::Private), false, off, R::None, u"",
         u""},
        {"private, its switch", book, without(CallerAbsence::Private), false, privateOn, R::Private,
         u"", u"Llamada Bloqueada... Número Privado!"},
        {"private, the other switch", book, without(CallerAbsence::Private), false, unavailableOn,
         R::None, u"", u""},
        {"unavailable, its switch", book, without(CallerAbsence::Unavailable, acme), false,
         unavailableOn, R::Unavailable, u"ACME", u"Llamada Bloqueada... Número NO Disponible!"},
        {"unavailable, the other switch", book, without(CallerAbsence::Unavailable), false,
         privateOn, R::None, u"", u""},
        {"private, our call", book, without(CallerAbsence::Private), true, both, R::None, u"", u""},
        {"no report, both switches", book, number(""), false, both, R::None, u"", u""},
        {"no report, block everyone", everyone, number("", acme), false, both, R::None, u"ACME",
         u""},
        {"private, block everyone", everyone, without(CallerAbsence::Private), false, off, R::None,
         u"", u""},
        {"an empty number, block everyone", everyone, number(""), false, off, R::None, u"", u""},
        {"block everyone", everyone, number("911111111"), false, off, R::BlockedEntry, u"",
         u"Llamada Bloqueada del Número: 911111111"},
        {"block everyone but one", everyone, number("+34612345678"), false, off, R::None, u"Mamá",
         u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A call of ours is not rejected whatever the book or the switches say, yet it still gets
        // its name from the book.
        const ScreeningDecision d = decideCall(c.caller, c.ourCall, c.book, c.switches);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.reject, c.reason != R::None);
        EXPECT_EQ(d.name, QString::fromUtf16(c.name));
        // The exchange's own name is kept beside the shown one, even where the book's name took
        // its place.
        EXPECT_EQ(d.exchangeName, c.caller.name.text);
        EXPECT_EQ(d.statusText, QString::fromUtf16(c.status));
    }
}

}  // namespace
