// The call screening's figures: the decision on a call against a 10,000-entry
// address book, and the import of a 5,000-card vCard file. In-process, no
// display: bench/run.sh runs it as a section of its own.
//
//   lineko-bench-screening [--entries N] [--calls N] [--cards N]
//
// Prints a Markdown table. Exit code: 0 every target met, 2 a target missed.

#include <QByteArray>
#include <QCoreApplication>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screening/agenda.h"
#include "screening/contactimport.h"
#include "screening/decision.h"
#include "screening/vcard.h"

using namespace lineko::screening;
using lineko::CallerData;
using Clock = std::chrono::steady_clock;

namespace {

// Held against the slowest call's kept time, not the median, so one slow call is enough to miss
// it.
constexpr double kDecisionTargetMs = 2.0;
// Applies to each of the two imports on its own, reading the file included.
constexpr double kImportTargetMs = 2000.0;

// The clock is steady, so a change of the system time during a run does not distort a figure.
double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Nine-digit Spanish numbers, fixed (9xx) and mobile (6xx), from one seed so
// every run measures the same book.
QString spanishNumber(QRandomGenerator& random) {
    const char first = random.bounded(2) ? '6' : '9';
    QString digits(1, QLatin1Char(first));
    for (int i = 0; i < 8; ++i) digits += QChar(u'0' + random.bounded(10));
    return digits;
}

// The forms people and exchanges write a number in.
QString written(const QString& digits, int form) {
    // For 612345678 the four forms are "612345678", "+34 612 34 56 78", "0034612345678" and
    // "612-345-678".
    switch (form % 4) {
        case 0:
            return digits;
        case 1:
            return QStringLiteral("+34 ") + digits.left(3) + u' ' + digits.mid(3, 2) + u' ' +
                   digits.mid(5, 2) + u' ' + digits.mid(7);
        case 2:
            return QStringLiteral("0034") + digits;
        default:
            return digits.left(3) + u'-' + digits.mid(3, 3) + u'-' + digits.mid(6);
    }
}

// Keeps the bare digits next to the entries, so that makeCalls can draw a number the book holds
// and write it in another form than the entry's.
struct Book {
    QList<AgendaEntry> entries;
    QStringList knownDigits;  // numbers of its exact entries
    QStringList patternPrefixes;
};

// 90 % exact entries (a tenth of them blocked, some short local numbers), 10 %
// patterns over ranges, half of those blocked.
Book makeBook(int size) {
    QRandomGenerator random(20);
    Book book;
    // A size of 10,000 gives 1,000 patterns and 9,000 exact entries, of which 900 are blocked and
    // 180 are local.
    const int patterns = size / 10;
    for (int i = 0; i < size - patterns; ++i) {
        // Local numbers have seven digits, from 5000000 to 5999998, and are stored bare with no
        // country prefix. As every multiple of 50 is also one of 10, all of them are blocked
        // entries.
        const bool local = i % 50 == 0;
        const QString digits =
            local ? QString::number(5000000 + random.bounded(999999)) : spanishNumber(random);
        book.entries.append({local ? digits : written(digits, i),
                             QStringLiteral("Contacto %1").arg(i),
                             i % 10 == 0 ? EntryAction::Block : EntryAction::Allow});
        book.knownDigits.append(digits);
    }
    for (int i = 0; i < patterns; ++i) {
        // Prefixes run from 4 to 7 digits. Entry 3 gets 7 digits, "+34" in front and Allow; entry
        // 5 gets 5 digits, no country code and Block.
        const QString prefix = spanishNumber(random).left(4 + i % 4);
        book.entries.append({(i % 3 == 0 ? QStringLiteral("+34") : QString()) + prefix + u'*',
                             QStringLiteral("Rango %1").arg(i),
                             i % 2 ? EntryAction::Block : EntryAction::Allow});
        // Stored without "+34" and the asterisk, so that makeCalls can fill it up to a nine-digit
        // number.
        book.patternPrefixes.append(prefix);
    }
    return book;
}

// A third of the calls known, a third in a pattern's range, a third unknown.
QList<CallerData> makeCalls(const Book& book, int count) {
    // A seed other than makeBook's, so the calls do not draw from the same random sequence as the
    // book.
    QRandomGenerator random(21);
    QList<CallerData> calls;
    for (int i = 0; i < count; ++i) {
        QString digits;
        switch (i % 3) {
            case 0:
                digits = book.knownDigits.at(random.bounded(int(book.knownDigits.size())));
                break;
            case 1:
                digits = book.patternPrefixes.at(random.bounded(int(book.patternPrefixes.size())));
                while (digits.size() < 9) digits += QChar(u'0' + random.bounded(10));
                break;
            // Nothing checks these numbers against the book, so one may still hit an entry by
            // chance; main counts the real matches.
            default:
                digits = spanishNumber(random);
        }
        // Dividing by 3 gives a known, a ranged and an unknown call in a row the same form before
        // it changes: calls 0 to 2 are bare, 3 to 5 start with "+34 ".
        calls.append(CallerData::ofNumber(written(digits, i / 3), QStringLiteral("EXCHANGE")));
    }
    return calls;
}

// Encodes every byte, plain letters too: "José" becomes "=4A=6F=73=C3=A9". The cast to uchar keeps
// bytes above 127 from turning negative. Bytes below 16 would give a single hex digit; the names
// used here have none.
QByteArray quotedPrintable(const QString& text) {
    QByteArray out;
    for (const char byte : text.toUtf8())
        out += "=" + QByteArray::number(uchar(byte), 16).toUpper();
    return out;
}

// Cards as phones and address books export them: Android's 2.1 with
// quoted-printable names, 3.0 with folded lines, one to three numbers each.
QByteArray makeVCardFile(int cards) {
    QRandomGenerator random(22);
    QByteArray file;
    for (int i = 0; i < cards; ++i) {
        const QString name = QStringLiteral("José María Núñez %1").arg(i);
        file += "BEGIN:VCARD\r\n";
        // Even cards take the 2.1 form and odd ones 3.0, so both ways of reading a name carry half
        // the load.
        if (i % 2 == 0) {
            file += "VERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" +
                    quotedPrintable(QStringLiteral("Núñez %1").arg(i)) + ";" +
                    quotedPrintable(QStringLiteral("José María")) + ";;;\r\n";
            file += "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:" + quotedPrintable(name) + "\r\n";
        } else {
            // The cut counts bytes, and 12 of them are exactly "José María", since é and í take
            // two each. A different name could be split inside a character. The blank after the
            // line break marks the fold and is dropped on reading; the name's own blank follows
            // it.
            file += "VERSION:3.0\r\nFN:" + name.toUtf8().left(12) + "\r\n " +
                    name.toUtf8().mid(12) + "\r\nN:Núñez;José María;;;\r\n";
        }
        // One, two, three numbers in turn: 5,000 cards hold 9,999.
        const int numbers = 1 + i % 3;
        for (int n = 0; n < numbers; ++n) {
            // Adding n to the form makes the numbers of one card differ in how they are written.
            file += (n == 0 ? "TEL;CELL:" : "TEL;TYPE=HOME:") +
                    written(spanishNumber(random), i + n).toUtf8() + "\r\n";
        }
        file += "EMAIL;HOME:contacto" + QByteArray::number(i) + "@example.com\r\nEND:VCARD\r\n";
    }
    return file;
}

struct Figures {
    double median = 0;
    double p99 = 0;
    double max = 0;
};

// Takes a copy because sorting loses the order of the calls. The list must not be empty;
// intArgument sees to that by never returning a count below 1 for a given argument.
Figures figuresOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    Figures f;
    // An even count takes the upper of the two middle values: index 5,000 of 10,000, with the p99
    // at index 9,900.
    f.median = ms[ms.size() / 2];
    f.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    f.max = ms.back();
    return f;
}

std::string verdict(bool ok) { return ok ? "met" : "**missed**"; }

// The first occurrence of a name wins. A name in last place has no value after it and is passed
// over; a value that is zero, negative or not a number becomes 1.
int intArgument(int argc, char** argv, const char* name, int fallback) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0) return std::max(1, std::atoi(argv[i + 1]));
    }
    return fallback;
}

}  // namespace

// The book, the calls and the card file are each made before the clock is restarted, so making the
// test data is in none of the figures. The one start variable serves all the stretches in turn,
// which is why each elapsed time is read before the next restart.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int entries = intArgument(argc, argv, "--entries", 10000);
    const int callCount = intArgument(argc, argv, "--calls", 10000);
    const int cards = intArgument(argc, argv, "--cards", 5000);

    // The first number read in the process loads libphonenumber's tables.
    auto start = Clock::now();
    // Timed by itself, so that this one-time load falls neither on the building of the book nor on
    // the first decision.
    const Agenda warm(QStringLiteral("ES"), {{QStringLiteral("955550123"), {}, {}}});
    const double firstReadMs = msSince(start);

    const Book source = makeBook(entries);
    start = Clock::now();
    const Agenda book(QStringLiteral("ES"), source.entries);
    const double bookMs = msSince(start);

    // Every call is decided three times and its fastest time kept: what is left
    // is the decision's own cost, not the moments another process had the core.
    const QList<CallerData> calls = makeCalls(source, callCount);
    const BlockSwitches switches{true, true};
    // The huge starting value is replaced by the first pass. A call taking 0.9, 0.4 and 0.5 ms
    // ends at 0.4 here, while slowestSeenMs takes in the 0.9.
    std::vector<double> decisionMs(size_t(calls.size()), 1e9);
    double slowestSeenMs = 0;
    int rejected = 0;
    int matched = 0;
    for (int pass = 0; pass < 3; ++pass) {
        for (qsizetype i = 0; i < calls.size(); ++i) {
            start = Clock::now();
            const ScreeningDecision decision = decideCall(calls[i], false, book, switches);
            const double ms = msSince(start);
            decisionMs[size_t(i)] = std::min(decisionMs[size_t(i)], ms);
            slowestSeenMs = std::max(slowestSeenMs, ms);
            // Counting in one pass only keeps the totals per call; over three passes each call
            // would count three times.
            if (pass == 0) {
                rejected += decision.reject ? 1 : 0;
                matched += decision.match ? 1 : 0;
            }
        }
    }
    const Figures decision = figuresOf(decisionMs);

    const QByteArray vcf = makeVCardFile(cards);
    start = Clock::now();
    const VCardFile read = readVCards(vcf);
    const double readMs = msSince(start);
    Agenda empty(QStringLiteral("ES"));
    start = Clock::now();
    const ImportResult intoEmpty = importContacts(empty, read);
    // Reading and adding are timed apart so the table can show the reading alone; their sum is
    // what the target applies to.
    const double importMs = readMs + msSince(start);
    // Filled before the clock starts. The file is then read afresh inside the timed stretch, so
    // this figure covers the same work as the first import.
    Agenda full(QStringLiteral("ES"), source.entries);
    start = Clock::now();
    const ImportResult intoFull = importContacts(full, readVCards(vcf));
    const double importFullMs = msSince(start);

    // Speed alone does not pass the import: a reader that dropped or broke a card would be quick
    // for the wrong reason, so the number of contacts must equal the cards made.
    const bool decisionOk = decision.max <= kDecisionTargetMs;
    const bool importOk = importMs <= kImportTargetMs && importFullMs <= kImportTargetMs &&
                          read.contacts.size() == cards && read.brokenCards == 0;
    std::printf("| Measure | Figure | Target | |\n|---|---|---|---|\n");
    std::printf(
        "| Decision on a call, %d-entry book (median / p99 / max of %d calls, each the "
        "fastest of 3) | %.3f / %.3f "
        "/ %.3f ms | <= %.0f ms a call | %s |\n",
        entries, int(calls.size()), decision.median, decision.p99, decision.max, kDecisionTargetMs,
        verdict(decisionOk).c_str());
    // The count of numbers is those added plus those skipped. The verdict on this row covers both
    // imports and the card count, so a slow import into the full book marks this row missed too.
    std::printf(
        "| Import of a %d-card vCard file (%.1f MB, %d numbers), read and added to an "
        "empty book | %.0f ms (read %.0f ms) | <= %.0f ms | %s |\n",
        cards, vcf.size() / 1e6, int(intoEmpty.added.size() + intoEmpty.skipped), importMs, readMs,
        kImportTargetMs, verdict(importOk).c_str());
    // Judged on its own time only, unlike the row above.
    std::printf("| The same into the %d-entry book | %.0f ms | <= %.0f ms | %s |\n", entries,
                importFullMs, kImportTargetMs, verdict(importFullMs <= kImportTargetMs).c_str());
    std::printf("| The %d-entry book built from its entries | %.0f ms | | |\n", entries, bookMs);
    std::printf("| First number read in the process (libphonenumber's tables) | %.1f ms | | |\n",
                firstReadMs);
    std::printf(
        "\n%d of %d calls found an entry, %d rejected; the slowest single decision seen "
        "took %.3f ms. The import added %d numbers to the empty book and %d to the full "
        "one (%d skipped there).\n",
        matched, int(calls.size()), rejected, slowestSeenMs, int(intoEmpty.added.size()),
        int(intoFull.added.size()), intoFull.skipped);
    return decisionOk && importOk ? 0 : 2;
}
