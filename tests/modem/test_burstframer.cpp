#include <gtest/gtest.h>

#include <QList>
#include <random>

#include "modem/burstframer.h"
#include "modem/portsettings.h"
#include "modem/qtserialline.h"
#include "tests/support/faketime.h"

using lineko::BurstFramer;

namespace {

using FakeClock = lineko::testing::FakeTime;

constexpr qsizetype kCapacity = 1024;

class BurstFramerTest : public ::testing::Test {
protected:
    FakeClock clock;
    BurstFramer framer{clock, 30};
};

}  // namespace

TEST_F(BurstFramerTest, HandsOverAnUnfinishedLineOnceTheLineHasBeenQuiet) {
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());  // nothing came
    EXPECT_FALSE(framer.hasUnfinishedTail());

    framer.feed("NMBR=5550123");
    EXPECT_TRUE(framer.hasUnfinishedTail());
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    clock.advance(29);
    EXPECT_FALSE(framer.hasReadyChunk(kCapacity));
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    clock.advance(1);
    EXPECT_FALSE(framer.hasUnfinishedTail());
    EXPECT_TRUE(framer.hasReadyChunk(kCapacity));
    EXPECT_EQ(framer.take(kCapacity), "NMBR=5550123");
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    EXPECT_EQ(framer.pendingBytes(), 0);
}

TEST_F(BurstFramerTest, AWholeLineIsReadyAsSoonAsItHasCome) {
    const char* lines[] = {"2\r", "3\n", "\r\nNMBR = 5550123\r\n", "7\r\n"};
    for (const char* line : lines) {
        framer.feed(line);
        EXPECT_FALSE(framer.hasUnfinishedTail()) << line;
        EXPECT_EQ(framer.take(kCapacity), line);
    }
    // The whole lines before an unfinished one go at once; the rest waits.
    framer.feed("2\r\nNMBR = 555");
    EXPECT_TRUE(framer.hasUnfinishedTail());
    EXPECT_EQ(framer.take(kCapacity), "2\r\n");
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    framer.feed("0123\r\n");
    EXPECT_EQ(framer.take(kCapacity), "NMBR = 5550123\r\n");
    EXPECT_EQ(framer.pendingBytes(), 0);
}

TEST_F(BurstFramerTest, KeepsAReportSplitOverPacketsWholeWhileItsReadInBetween) {
    // The window polls between the two USB packets of one caller report.
    framer.feed("\r\nDATE = 1015\r\nTIME = 2038\r\nNMBR = 84755");
    EXPECT_EQ(framer.take(kCapacity), "\r\nDATE = 1015\r\nTIME = 2038\r\n");
    clock.advance(8);
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    clock.advance(4);
    framer.feed("50001\r\nNAME = U.S.");
    clock.advance(29);  // measured from the last byte, not the first
    EXPECT_EQ(framer.take(kCapacity), "NMBR = 8475550001\r\n");
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    clock.advance(1);
    EXPECT_EQ(framer.take(kCapacity), "NAME = U.S.");
}

TEST_F(BurstFramerTest, CutsAtAGapOfTheQuietTimeAndNotBefore) {
    framer.feed("A");
    clock.advance(29);
    framer.feed("B");  // 29 ms: same burst
    clock.advance(30);
    framer.feed("C");  // 30 ms: a new one
    clock.advance(30);
    EXPECT_EQ(framer.take(kCapacity), "AB");
    EXPECT_EQ(framer.take(kCapacity), "C");
}

TEST_F(BurstFramerTest, BurstsThatQueuedUpComeOutOnePerReadInOrder) {
    // Nobody read during two rings and the report between them.
    framer.feed("2\r");
    clock.advance(2000);
    framer.feed("\r\nNMBR = 5550123\r\n");
    clock.advance(3000);
    framer.feed("2\r");
    clock.advance(100);
    EXPECT_EQ(framer.take(kCapacity), "2\r");
    EXPECT_EQ(framer.take(kCapacity), "\r\nNMBR = 5550123\r\n");
    EXPECT_EQ(framer.take(kCapacity), "2\r");
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
}

TEST_F(BurstFramerTest, AFinishedBurstDoesNotWaitForTheOneStillComing) {
    framer.feed("2\r");
    clock.advance(500);
    framer.feed("\r\nNMBR");  // still arriving
    EXPECT_EQ(framer.take(kCapacity), "2\r");
    EXPECT_EQ(framer.take(kCapacity), "\r\n");
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    clock.advance(5);
    framer.feed(" = 5550123\r\n");
    EXPECT_EQ(framer.take(kCapacity), "NMBR = 5550123\r\n");
}

TEST_F(BurstFramerTest, ALongBurstComesOutInPiecesOfTheCapacityWithNothingLost) {
    QByteArray big;
    for (int i = 0; big.size() < 2500; ++i) big += QByteArray::number(i) + ',';
    big.truncate(2500);
    framer.feed(big.first(1300));
    clock.advance(3);
    framer.feed(big.sliced(1300));
    clock.advance(30);
    framer.feed("2\r");  // the next burst stays apart from the long one's tail
    clock.advance(30);

    const QByteArray first = framer.take(kCapacity);
    const QByteArray second = framer.take(kCapacity);
    const QByteArray third = framer.take(kCapacity);
    EXPECT_EQ(first.size(), kCapacity);
    EXPECT_EQ(second.size(), kCapacity);
    EXPECT_EQ(third.size(), 2500 - 2 * kCapacity);
    EXPECT_EQ(first + second + third, big);
    EXPECT_EQ(framer.take(kCapacity), "2\r");
}

TEST_F(BurstFramerTest, AGrowingBurstGivesFullPiecesWithoutWaiting) {
    // A line that never pauses still gets read, a buffer at a time.
    const QByteArray stream(kCapacity + 10, 'x');
    framer.feed(stream);
    EXPECT_EQ(framer.take(kCapacity).size(), kCapacity);
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());  // the 10 left may still grow
    clock.advance(10);
    framer.feed("yz");
    clock.advance(30);
    EXPECT_EQ(framer.take(kCapacity), QByteArray(10, 'x') + "yz");
}

TEST_F(BurstFramerTest, BeyondThePendingLimitTheNewestBytesAreDropped) {
    FakeClock c;
    BurstFramer small(c, 30, 100);
    EXPECT_EQ(small.feed(QByteArray(60, 'a')), 0);
    c.advance(100);
    EXPECT_EQ(small.feed(QByteArray(30, 'b') + QByteArray(30, 'c')), 20);
    EXPECT_EQ(small.pendingBytes(), 100);
    EXPECT_EQ(small.feed("d"), 1);
    EXPECT_EQ(small.droppedBytes(), 21);

    c.advance(100);
    EXPECT_EQ(small.take(kCapacity), QByteArray(60, 'a'));
    EXPECT_EQ(small.take(kCapacity), QByteArray(30, 'b') + QByteArray(10, 'c'));
    // Reading makes room again.
    EXPECT_EQ(small.feed("e"), 0);
    c.advance(100);
    EXPECT_EQ(small.take(kCapacity), "e");
}

TEST_F(BurstFramerTest, ANonPositiveCapacityTakesNothingAndLosesNothing) {
    framer.feed("0\r");
    clock.advance(30);
    EXPECT_TRUE(framer.take(0).isEmpty());
    EXPECT_TRUE(framer.take(-1).isEmpty());
    EXPECT_EQ(framer.take(kCapacity), "0\r");
}

TEST_F(BurstFramerTest, ClearForgetsEverythingPending) {
    framer.feed("2\r");
    clock.advance(30);
    framer.clear();
    EXPECT_EQ(framer.pendingBytes(), 0);
    EXPECT_TRUE(framer.take(kCapacity).isEmpty());
    framer.feed("3\r");
    clock.advance(30);
    EXPECT_EQ(framer.take(kCapacity), "3\r");
}

// Random arrivals and reads: every byte comes out once, in order, and a chunk ends
// only where the line was quiet, at a line end or where the buffer was full, and
// always where it was quiet.
TEST(BurstFramerProperty, LosesNothingAndCutsOnlyAtGapsLineEndsOrCapacity) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 200; ++round) {
        FakeClock clock;
        const qint64 quiet = 30;
        BurstFramer framer(clock, quiet);
        QByteArray fed;
        QByteArray taken;
        QList<qsizetype> allowedCuts;  // where a gap of the quiet time began, or a line ended
        QList<qsizetype> gaps;         // where a gap of the quiet time began
        QList<qsizetype> cuts;         // ends of chunks shorter than the capacity
        QList<qsizetype> ends;         // ends of all chunks
        qint64 lastFeedAt = -1000000;
        const qsizetype capacity = 1 + random() % 64;

        for (int step = 0; step < 300; ++step) {
            const int action = random() % 3;
            if (action == 0) {
                if (clock.steady - lastFeedAt >= quiet) {
                    allowedCuts.append(fed.size());
                    gaps.append(fed.size());
                }
                QByteArray bytes;
                const int n = 1 + random() % 40;
                for (int i = 0; i < n; ++i) {
                    const int r = random() % 30;
                    bytes += r < 26 ? char('A' + r) : r < 28 ? '\r' : '\n';
                    if (r >= 26) allowedCuts.append(fed.size() + bytes.size());
                }
                framer.feed(bytes);
                fed += bytes;
                lastFeedAt = clock.steady;
            } else if (action == 1) {
                clock.advance(random() % 50);
            } else {
                const QByteArray chunk = framer.take(capacity);
                if (chunk.isEmpty()) continue;
                ASSERT_LE(chunk.size(), capacity);
                // A chunk short of the capacity is a whole burst (or the rest of one).
                if (chunk.size() < capacity) cuts.append(taken.size() + chunk.size());
                taken += chunk;
                ends.append(taken.size());
            }
        }
        clock.advance(quiet);
        for (QByteArray chunk; !(chunk = framer.take(capacity)).isEmpty();) {
            ASSERT_LE(chunk.size(), capacity);
            if (chunk.size() < capacity) cuts.append(taken.size() + chunk.size());
            taken += chunk;
            ends.append(taken.size());
        }
        allowedCuts.append(fed.size());
        gaps.append(fed.size());

        ASSERT_EQ(taken, fed) << "round " << round;
        for (qsizetype cut : cuts) {
            ASSERT_TRUE(allowedCuts.contains(cut)) << "round " << round << " cut at " << cut;
        }
        // And no chunk spans a quiet gap.
        for (qsizetype gap : gaps) {
            if (gap == 0) continue;
            ASSERT_TRUE(ends.contains(gap)) << "round " << round << " gap at " << gap;
        }
        EXPECT_EQ(framer.pendingBytes(), 0);
    }
}

// At 300 baud a character takes 33 ms on the wire and at 110 baud 91 ms: a gap
// shorter than that would end a line between two of its characters.
TEST(QuietGap, IsAtLeastThreeCharacterTimesAtThePortsSpeed) {
    struct Case {
        const char* settings;
        qint64 quietMs;
    };
    const Case cases[] = {
        {"Com1:115200,n,8,1", 30}, {"Com1:9600,n,8,1", 30}, {"Com1:1200,n,8,1", 30},  // 25 ms
        {"Com1:1200,p,8,2", 30},                                                      // 30 ms
        {"Com1:600,n,8,1", 50},    {"Com1:300,n,8,1", 100}, {"Com1:300,p,7,1", 100},  // 10 bits too
        {"Com1:300,i,8,1", 110},                             // a parity bit
        {"Com1:300,n,8,2", 110},                             // a second stop bit
        {"Com1:300,m,8,1,5", 115},                           // 11.5 bits
        {"Com1:300,n,5,1", 70},    {"Com1:110,n,8,1", 273},  // 272.7, rounded up
        {"Com1:110,e,7,2", 300},   {"Com1:75,n,8,1", 400},
    };
    for (const Case& c : cases) {
        const auto settings = lineko::parsePortSettings(QString::fromLatin1(c.settings));
        ASSERT_TRUE(settings) << c.settings;
        EXPECT_EQ(lineko::quietMsFor(*settings), c.quietMs) << c.settings;
    }
    // A floor of the caller's own still holds.
    EXPECT_EQ(lineko::quietMsFor(*lineko::parsePortSettings(u"Com1:9600,n,8,1"), 50), 50);
    EXPECT_EQ(lineko::quietMsFor(*lineko::parsePortSettings(u"Com1:300,n,8,1"), 50), 100);
}
