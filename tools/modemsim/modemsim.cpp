/*
 * Emulates a voice modem behind a pseudo-terminal. Bytes from the program arrive in
 * onMasterReadable(), handleByte() gathers them into a line, and executeCommands() runs its AT
 * commands, adding echo and results to one buffer that write() queues for the pty, at once or
 * paced. Calls run beside this on timers: startCall() sends the first ring, onRingTimer() the
 * rest, and finishCall() ends them. Both paths share the S registers, the caller ID modes and the
 * hook state, so picking up, hanging up or dialling ends a ringing call. Nothing is sent or called
 * until open() or plug() has made a pty.
 */
#include "tools/modemsim/modemsim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace lineko {

namespace {

// Real modems take about 40 characters; this leaves room for odd init strings.
constexpr int kMaxLineLength = 256;
// What we hold for a program that does not read the port; the rest is dropped.
constexpr qsizetype kMaxPendingOutput = 64 * 1024;
// How long to wait before reading again after the master reported an error.
constexpr int kReadRetryMs = 100;

// Works on ASCII letters alone, whatever the locale; other bytes, also those above 0x7f, pass
// unchanged.
char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

QByteArray resultText(ResultCode code) {
    switch (code) {
        case ResultCode::Ok:
            return "OK";
        case ResultCode::Connect:
            return "CONNECT";
        case ResultCode::Ring:
            return "RING";
        case ResultCode::NoCarrier:
            return "NO CARRIER";
        case ResultCode::Error:
            return "ERROR";
        case ResultCode::NoDialTone:
            return "NO DIALTONE";
        case ResultCode::Busy:
            return "BUSY";
        case ResultCode::NoAnswer:
            return "NO ANSWER";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a forgotten enumerator.
    return "ERROR";
}

// Reads the text after "AT": blanks are ignored between commands, as V.250 says.
class CommandCursor {
public:
    // Keeps a reference, not a copy: the text must outlive the cursor, so never pass a temporary.
    explicit CommandCursor(const QByteArray& text) : text_(text) {}

    // Skips blanks first, so that trailing ones do not count as a command and next() after a false
    // result lands on a non-blank character.
    bool atEnd() {
        skipBlanks();
        return pos_ >= text_.size();
    }
    // Has no bounds check; call it only after atEnd() has returned false.
    char next() { return text_[pos_++]; }
    // Takes `c` (case-insensitively) when it comes next.
    bool take(char c) {
        skipBlanks();
        if (pos_ < text_.size() && upper(text_[pos_]) == upper(c)) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Gives the letters in upper case and stops at the first other character: "cid=1" yields "CID"
    // and leaves "=1". Empty when no letter follows.
    QByteArray letters() {
        skipBlanks();
        QByteArray word;
        while (pos_ < text_.size() && upper(text_[pos_]) >= 'A' && upper(text_[pos_]) <= 'Z') {
            word += upper(text_[pos_++]);
        }
        return word;
    }
    // A decimal number, or nothing when no digit follows. Large values saturate
    // so that a long run of digits cannot overflow.
    std::optional<int> number() {
        skipBlanks();
        if (pos_ >= text_.size() || !isDigit(text_[pos_])) return std::nullopt;
        int value = 0;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            // The value is capped after each digit, so the largest intermediate is 1000000 * 10 +
            // 9, far inside an int. Digits beyond the cap are still consumed and cannot be read as
            // a command.
            value = std::min(value * 10 + (text_[pos_++] - '0'), 1000000);
        }
        return value;
    }
    QByteArray rest() {
        // Unlike the other readers this keeps leading blanks; dial() skips them itself.
        QByteArray r = text_.mid(pos_);
        pos_ = text_.size();
        return r;
    }

private:
    void skipBlanks() {
        while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    }

    const QByteArray& text_;
    qsizetype pos_ = 0;
};

}  // namespace

// --- Caller report style ---------------------------------------------------

std::optional<CallerReportStyle> CallerReportStyle::parse(const QString& words) {
    CallerReportStyle style;
    // Words are applied in order to a default style, so the later of two that set the same field
    // wins: "spaced,compact" is compact. Blank words are ignored, and one unknown word refuses the
    // whole text.
    for (const QString& raw : words.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString word = raw.trimmed().toLower();
        if (word == QLatin1String("spaced")) {
            style.format = Format::Spaced;
        } else if (word == QLatin1String("compact")) {
            style.format = Format::Compact;
        } else if (word == QLatin1String("none")) {
            style.format = Format::None;
        } else if (word == QLatin1String("between-rings")) {
            style.placement = Placement::BetweenRings;
        } else if (word == QLatin1String("before-ring")) {
            style.placement = Placement::BeforeFirstRing;
        } else if (word == QLatin1String("with-ring")) {
            style.placement = Placement::WithFirstRing;
        } else if (word == QLatin1String("no-line-end")) {
            style.leadingLineEnd = false;
        } else if (word == QLatin1String("number-only")) {
            style.dateAndTime = false;
        } else if (word == QLatin1String("hex")) {
            style.mode2 = Mode2::Mdmf;
        } else if (word == QLatin1String("sdmf")) {
            style.mode2 = Mode2::Sdmf;
        } else if (!word.isEmpty()) {
            return std::nullopt;
        }
    }
    return style;
}

QString CallerReportStyle::toString() const {
    QStringList words;
    switch (format) {
        case Format::Spaced:
            words << QStringLiteral("spaced");
            break;
        case Format::Compact:
            words << QStringLiteral("compact");
            break;
        case Format::None:
            words << QStringLiteral("none");
            break;
    }
    // Format and placement are always written; the words below appear only for values that differ
    // from what parse() leaves when it does not see them named.
    switch (placement) {
        case Placement::BetweenRings:
            words << QStringLiteral("between-rings");
            break;
        case Placement::BeforeFirstRing:
            words << QStringLiteral("before-ring");
            break;
        case Placement::WithFirstRing:
            words << QStringLiteral("with-ring");
            break;
    }
    if (!leadingLineEnd) words << QStringLiteral("no-line-end");
    if (!dateAndTime) words << QStringLiteral("number-only");
    if (mode2 == Mode2::Mdmf) words << QStringLiteral("hex");
    if (mode2 == Mode2::Sdmf) words << QStringLiteral("sdmf");
    return words.join(QLatin1Char(','));
}

bool CallerReportStyle::operator==(const CallerReportStyle& other) const {
    return format == other.format && placement == other.placement &&
           leadingLineEnd == other.leadingLineEnd && dateAndTime == other.dateAndTime &&
           mode2 == other.mode2;
}

// --- Pacing ----------------------------------------------------------------

std::optional<Pacing> Pacing::parse(const QString& text) {
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("off")) return Pacing{};
    if (word == QLatin1String("lines")) return Pacing{Kind::Lines, 0};
    bool ok = false;
    const int baud = word.toInt(&ok);
    // The lower bound also keeps the divisions by baud in sendPaced() away from zero. At 50 baud a
    // byte takes 200 ms; at the upper end it takes less than the 1 ms that a timer can resolve.
    if (!ok || baud < 50 || baud > 4000000) return std::nullopt;
    return Pacing{Kind::Baud, baud};
}

QString Pacing::toString() const {
    switch (kind) {
        case Kind::Whole:
            break;
        case Kind::Lines:
            return QStringLiteral("lines");
        case Kind::Baud:
            return QString::number(baud);
    }
    return QStringLiteral("off");
}

namespace {

// The first line of `bytes` as a modem's packet holds it: the line ends before
// it, its text, and its own line end ("\r\n", "\r" or "\n"). All of it when
// no line end follows the text.
qsizetype firstLineLength(const QByteArray& bytes) {
    // "\r\nOK\r\n\r\nRING\r\n" gives 6, which leaves the second result whole with its own leading
    // line end.
    const auto isEnd = [](char c) { return c == '\r' || c == '\n'; };
    qsizetype i = 0;
    while (i < bytes.size() && isEnd(bytes[i])) ++i;
    while (i < bytes.size() && !isEnd(bytes[i])) ++i;
    // Takes one CR and one LF at most. In "AT\r\r\nOK\r\n" the echo "AT\r" is a line of its own,
    // and the second CR stays with the result.
    if (i < bytes.size() && bytes[i] == '\r') ++i;
    if (i < bytes.size() && bytes[i] == '\n') ++i;
    return i;
}

}  // namespace

// --- Dial outcomes ---------------------------------------------------------

namespace {
struct OutcomeName {
    DialOutcome outcome;
    const char* name;
};
// Serves both directions, so that parsing and naming cannot disagree. A new DialOutcome needs an
// entry here and a case in dial().
constexpr OutcomeName kOutcomeNames[] = {
    {DialOutcome::Ok, "ok"},
    {DialOutcome::Busy, "busy"},
    {DialOutcome::NoDialTone, "nodialtone"},
    {DialOutcome::NoCarrier, "nocarrier"},
    {DialOutcome::NoAnswer, "noanswer"},
};
}  // namespace

std::optional<DialOutcome> parseDialOutcome(const QString& name) {
    const QString wanted = name.trimmed().toLower();
    for (const OutcomeName& entry : kOutcomeNames) {
        if (wanted == QLatin1String(entry.name)) return entry.outcome;
    }
    return std::nullopt;
}

QString dialOutcomeName(DialOutcome outcome) {
    for (const OutcomeName& entry : kOutcomeNames) {
        if (entry.outcome == outcome) return QLatin1String(entry.name);
    }
    // Only for an outcome that the table lacks.
    return QString();
}

// --- Modem families --------------------------------------------------------

std::optional<ModemFamily> parseModemFamily(const QString& name) {
    const QString wanted = name.trimmed().toLower();
    if (wanted == QLatin1String("rockwell")) return ModemFamily::Rockwell;
    if (wanted == QLatin1String("is101")) return ModemFamily::Is101;
    return std::nullopt;
}

QString modemFamilyName(ModemFamily family) {
    return family == ModemFamily::Is101 ? QStringLiteral("is101") : QStringLiteral("rockwell");
}

// --- The modem -------------------------------------------------------------

ModemSim::ModemSim(QObject* parent) : QObject(parent) {
    // Lets signals carry these types through queued connections as well.
    qRegisterMetaType<CallerInfo>();
    qRegisterMetaType<DialRequest>();

    // The running timer is itself the "result pending" state; no separate flag exists, so stopping
    // it is all it takes to cancel. resetTimer_ stands for "restarting" in the same way.
    resultTimer_ = new QTimer(this);
    resultTimer_->setSingleShot(true);
    connect(resultTimer_, &QTimer::timeout, this, &ModemSim::onDeferredResult);

    resetTimer_ = new QTimer(this);
    resetTimer_->setSingleShot(true);
    connect(resetTimer_, &QTimer::timeout, this, &ModemSim::onResetDone);

    // Repeats until finishCall() stops it, unlike the single-shot timers around it.
    ringTimer_ = new QTimer(this);
    connect(ringTimer_, &QTimer::timeout, this, &ModemSim::onRingTimer);

    reportTimer_ = new QTimer(this);
    reportTimer_->setSingleShot(true);
    connect(reportTimer_, &QTimer::timeout, this, &ModemSim::sendReport);

    scheduleTimer_ = new QTimer(this);
    scheduleTimer_->setSingleShot(true);
    connect(scheduleTimer_, &QTimer::timeout, this, &ModemSim::onScheduleTimeout);

    paceTimer_ = new QTimer(this);
    // Qt's default coarse timers may be off by 5 percent, which would show in the spacing of the
    // output.
    paceTimer_->setTimerType(Qt::PreciseTimer);
    connect(paceTimer_, &QTimer::timeout, this, &ModemSim::sendPaced);

    resetToDefaults();
}

ModemSim::~ModemSim() { closePty(); }

bool ModemSim::open() {
    if (isOpen()) return true;

    // O_NOCTTY keeps the pty from becoming the simulator's controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) {
        error_ = QStringLiteral("posix_openpt: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    const char* name = nullptr;
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        (name = ::ptsname(master)) == nullptr) {
        // The message is built before close(), which could overwrite errno.
        error_ = QStringLiteral("pseudo-terminal: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(master);
        return false;
    }
    // ptsname() returns a static buffer that the next call overwrites, so the path is copied now.
    const QString path = QString::fromLocal8Bit(name);

    // The slave is never opened here: a process that has it open holds the
    // port, as the program's search for a modem rightly tells. While no program
    // has it open, reads fail with EIO (onMasterReadable waits them out) and
    // what is written waits for the next opener, as it would with the slave held.
    // Raw, so that the tty layer neither echoes nor turns CR into LF: the echo
    // and the line ends are the modem's business. On the master, termios calls
    // set the slave's.
    termios tio{};
    if (::tcgetattr(master, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(master, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);

    // Members are set only after every step that can fail the call, so a failed open() changes
    // nothing but error_.
    masterFd_ = master;
    slavePath_ = path;
    error_.clear();

    readNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, &ModemSim::onMasterReadable);
    writeNotifier_ = new QSocketNotifier(masterFd_, QSocketNotifier::Write, this);
    // A tty with room is always writable, so an enabled notifier would fire without end.
    // flushOutput() enables it only while output is stuck.
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, &ModemSim::onMasterWritable);
    return true;
}

void ModemSim::closePty() {
    if (paceTimer_) paceTimer_->stop();
    // The notifiers go before the descriptor is closed: its number may be reused at once, and they
    // would then watch some other file. Clearing the pointers and masterFd_ makes a second call
    // harmless.
    delete readNotifier_;
    readNotifier_ = nullptr;
    delete writeNotifier_;
    writeNotifier_ = nullptr;
    if (masterFd_ >= 0) ::close(masterFd_);
    masterFd_ = -1;
}

// A zero interval would make the timer fire on every pass of the event loop. A call already
// ringing keeps its old interval, as the timer is started once per call.
void ModemSim::setRingInterval(int ms) { ringIntervalMs_ = std::max(ms, 1); }

// Takes effect in a running call too, since onRingTimer() reads it at each tick.
void ModemSim::setRings(int count) { rings_ = std::max(count, 1); }

void ModemSim::setDialDelay(int ms) { dialDelayMs_ = std::max(ms, 0); }

void ModemSim::setResetDelay(int ms) { resetDelayMs_ = std::max(ms, 0); }

bool ModemSim::resetting() const { return resetTimer_->isActive(); }

void ModemSim::setCallers(const QList<CallerInfo>& callers) {
    callers_ = callers;
    // The next call without a given caller starts from the top of the new list.
    nextCallerIndex_ = 0;
}

void ModemSim::setCallSchedule(int minSeconds, int maxSeconds) {
    // Stops future calls only; one that is ringing goes on.
    if (maxSeconds <= 0) {
        scheduleMinS_ = scheduleMaxS_ = 0;
        scheduleTimer_->stop();
        return;
    }
    // Forces the lower end into 1..maxSeconds, so that armSchedule() gets a valid range: (0, 60)
    // becomes 1..60 and (90, 60) becomes 60..60.
    scheduleMinS_ = std::clamp(minSeconds, 1, maxSeconds);
    scheduleMaxS_ = maxSeconds;
    armSchedule();
}

int ModemSim::callerIdMode() const {
    // Only +VCID counts here, even if #CID was set before the family changed. A Rockwell modem
    // knows both commands, and a nonzero #CID wins: #CID=0 with +VCID=2 gives 2.
    if (family_ == ModemFamily::Is101) return vcidMode_;
    return cidMode_ != 0 ? cidMode_ : vcidMode_;
}

void ModemSim::powerCycle() {
    // Cleared directly instead of through goOnHook(), which would record the last call as cut off
    // by a hang-up.
    offHook_ = false;
    answering_ = false;
    // Has to come before resetToDefaults(), which keeps the ring count in S1 while a call is
    // active.
    finishCall();
    cancelDeferredResult();
    resetTimer_->stop();
    // A half-typed command does not survive the loss of power.
    line_.clear();
    lineOverflow_ = false;
    resetToDefaults();
    emit poweredUp();
}

void ModemSim::unplug() {
    if (!isOpen()) return;
    powerCycle();
    // Output still queued belongs to the old pty and must not appear on the next one.
    pendingOutput_.clear();
    paceTimer_->stop();
    closePty();
    emit unplugged();
}

bool ModemSim::plug() {
    if (isOpen()) return true;
    // Runs before the pty exists, so that the first program to open it finds the default settings.
    // The reset stands even when open() then fails.
    powerCycle();
    if (!open()) return false;
    emit plugged(slavePath_);
    return true;
}

int ModemSim::sRegister(int index) const {
    // -1 cannot be a register's value, so it marks an index out of range.
    return (index >= 0 && index < int(sRegisters_.size())) ? sRegisters_[index] : -1;
}

// Touches settings only: the hook, a call, a pending result and the received line stay as they
// are. Zeroing the registers also turns auto-answer off, as S0 becomes 0.
void ModemSim::resetToDefaults() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    cidMode_ = 0;
    vcidMode_ = 0;
    sRegisters_.fill(0);
    sRegisters_[2] = 43;  // escape character '+'
    sRegisters_[3] = 13;  // line end
    sRegisters_[4] = 10;  // line feed
    sRegisters_[5] = 8;   // backspace
    sRegisters_[6] = 2;   // seconds to wait for a dial tone
    sRegisters_[7] = 50;  // seconds to wait for a carrier
    sRegisters_[8] = 2;   // length of the "," pause
    sRegisters_[10] = 14;
    // S1 counts rings, which is a fact of the line and not a setting: a reset after the third ring
    // must leave it at 3.
    if (callActive_) sRegisters_[1] = std::min(ringsSent_, 255);
}

// --- Calls -----------------------------------------------------------------

bool ModemSim::startCall() {
    // Checked before nextCaller(), so that a refused call does not use up an entry of the list.
    // The overload repeats the check because it is also called directly.
    if (!isOpen() || callActive_) return false;
    return startCall(nextCaller());
}

bool ModemSim::startCall(const CallerInfo& caller) {
    if (!isOpen() || callActive_) return false;
    // Set before the signal and the first ring: auto-answer in sendRing() and the records in
    // goOffHook() work only on an active call.
    callActive_ = true;
    ringsSent_ = 0;
    currentCaller_ = caller;
    // The times in the call's fate count from here, just before the first ring.
    callClock_.start();
    CallFate fate;
    // Each call gets its entry at the start; goOffHook() and goOnHook() fill in the last one later
    // if the call is picked up.
    fate.number = caller.number;
    fates_.append(fate);
    emit callStarted(caller);
    sendRing();
    // With S0=1 the first ring is answered inside sendRing() and the call is already over.
    // Starting the timer then would go on ringing for it.
    if (callActive_) ringTimer_->start(ringIntervalMs_);
    return true;
}

void ModemSim::endCall() { finishCall(); }

void ModemSim::ring() {
    // Goes through appendResult(), so Q1 silences it and V0 makes it a number. S1 and the call
    // state are not touched.
    QByteArray out;
    appendResult(ResultCode::Ring, out);
    write(out);
}

void ModemSim::sendRaw(const QByteArray& bytes) { write(bytes); }

void ModemSim::setPacing(const Pacing& pacing) {
    pacing_ = pacing;
    // Makes the next sendPaced() start a new run with its own clock and rate. Bytes already queued
    // then leave in the new pacing.
    paceTimer_->stop();
    if (pacing_.kind == Pacing::Kind::Whole) {
        flushOutput();
    } else if (!pendingOutput_.isEmpty()) {
        sendPaced();
    }
}

void ModemSim::onRingTimer() {
    // The caller gives up one interval after the last ring.
    if (ringsSent_ >= rings_) {
        finishCall();
    } else {
        sendRing();
    }
}

void ModemSim::sendRing() {
    ++ringsSent_;
    // S registers hold 0 to 255, so the count stays at 255 in a longer call.
    sRegisters_[1] = std::min(ringsSent_, 255);

    // Whether a report is due is settled at the first ring; caller ID switched on later in the
    // call brings none.
    const bool report = ringsSent_ == 1 && callerIdEnabled() &&
                        reportStyle_.format != CallerReportStyle::Format::None;
    // These bytes are used for the two placements next to the ring. Between rings, sendReport()
    // formats afresh with the time at that moment.
    const QByteArray reportBytes =
        report ? formatReport(currentCaller_, reportStyle_, reportTime(), callerIdMode())
               : QByteArray();
    const auto placement = reportStyle_.placement;

    QByteArray out;
    // Ring and report share one buffer and so one write(). The report bypasses appendResult():
    // with Q1 the RING is left out but the report still goes.
    if (report && placement == CallerReportStyle::Placement::BeforeFirstRing) out += reportBytes;
    appendResult(ResultCode::Ring, out);
    if (report && placement == CallerReportStyle::Placement::WithFirstRing) out += reportBytes;
    write(out);

    emit ringSent(ringsSent_);
    if (report) {
        if (placement == CallerReportStyle::Placement::BetweenRings) {
            // With rings 6000 ms apart the report follows 3000 ms after the first. sendReport()
            // announces it then, so no signal is emitted here.
            reportTimer_->start(ringIntervalMs_ / 2);
        } else if (!reportBytes.isEmpty()) {
            emit callerReportSent(reportBytes);
        }
    }

    // S0 is the number of rings after which the modem answers by itself. Nobody
    // on a voice line whistles back, so answering ends in NO CARRIER.
    const int autoAnswer = sRegisters_[0];
    // callActive_ is tested again because a slot on the signals above may have ended the call.
    // S0=2 answers on the second ring; >= also covers S0 being lowered below the rings already
    // counted.
    if (callActive_ && autoAnswer > 0 && ringsSent_ >= autoAnswer) {
        QByteArray answerOut;
        answer(answerOut);
        write(answerOut);
    }
}

void ModemSim::sendReport() {
    // Half a ring interval has passed since sendRing() planned this, in which the program may have
    // switched caller ID off.
    if (!callActive_ || !callerIdEnabled()) return;
    const QByteArray bytes =
        formatReport(currentCaller_, reportStyle_, reportTime(), callerIdMode());
    if (bytes.isEmpty()) return;
    write(bytes);
    emit callerReportSent(bytes);
}

void ModemSim::finishCall() {
    // Callers need not check for a call: without one this does nothing, so callEnded is emitted
    // once per call.
    if (!callActive_) return;
    callActive_ = false;
    ringTimer_->stop();
    // Otherwise a report planned between rings would still be waiting after the call is over.
    reportTimer_->stop();
    sRegisters_[1] = 0;
    // Comes last, so that a slot finds the line idle and can start another call.
    emit callEnded();
}

void ModemSim::armSchedule() {
    if (scheduleMaxS_ <= 0) return;
    // bounded() excludes its upper end, hence the + 1: a range of 30 to 60 can give 60.
    const int seconds = int(QRandomGenerator::global()->bounded(scheduleMinS_, scheduleMaxS_ + 1));
    scheduleTimer_->start(seconds * 1000);
}

void ModemSim::onScheduleTimeout() {
    // A call that falls due while another rings is skipped, not saved up; startCall() likewise
    // refuses it while the port is closed. The schedule runs on in both cases.
    if (!callActive_) startCall();
    armSchedule();
}

CallerInfo ModemSim::nextCaller() {
    if (callers_.isEmpty()) return CallerInfo{};
    // The list is used in a circle: three callers come in the order 0, 1, 2, 0.
    const CallerInfo caller = callers_[nextCallerIndex_ % callers_.size()];
    nextCallerIndex_ = (nextCallerIndex_ + 1) % callers_.size();
    return caller;
}

QDateTime ModemSim::reportTime() const {
    // A set time makes reports repeatable; otherwise the clock is read for each report.
    return reportTime_.isValid() ? reportTime_ : QDateTime::currentDateTime();
}

QByteArray ModemSim::formatReport(const CallerInfo& caller, const CallerReportStyle& style,
                                  const QDateTime& when) {
    if (style.format == CallerReportStyle::Format::None) return QByteArray();
    // The two styles differ only in this separator: "DATE = 0131" against "DATE=0131".
    const QByteArray sep = style.format == CallerReportStyle::Format::Spaced ? " = " : "=";
    QList<QByteArray> lines;
    if (style.dateAndTime) {
        lines << "DATE" + sep + when.toString(QStringLiteral("MMdd")).toLatin1();
        lines << "TIME" + sep + when.toString(QStringLiteral("hhmm")).toLatin1();
    }
    // An empty number or name gets no line at all, not a label without a value.
    if (!caller.number.isEmpty()) lines << "NMBR" + sep + caller.number;
    if (!caller.name.isEmpty()) lines << "NAME" + sep + caller.name;
    // With the date off and neither number nor name there is nothing to report; returning here
    // avoids sending a lone line end.
    if (lines.isEmpty()) return QByteArray();

    QByteArray out = style.leadingLineEnd ? QByteArray("\r\n") : QByteArray();
    for (const QByteArray& line : lines) out += line + "\r\n";
    return out;
}

namespace {

// The added byte makes the sum of the whole message, type and length included, 0 modulo 256: a sum
// of 0x34 gets 0xCC. For a sum of 0 the cast turns 0x100 into 0.
QByteArray withChecksum(QByteArray message) {
    quint8 sum = 0;
    for (const char byte : message) sum = quint8(sum + quint8(byte));
    message += char(quint8(0x100 - sum));
    return message;
}

QByteArray parameter(char type, const QByteArray& value) {
    // Type, length, value. The length is a single byte; the callers keep within it by cutting
    // numbers to 20 and names to 15 characters.
    return QByteArray(1, type) + char(value.size()) + value;
}

// A field of just "P" or "O" is not a value but the reason why there is none.
bool isReason(const QByteArray& field) { return field == "P" || field == "O"; }

}  // namespace

QByteArray ModemSim::sdmfMessage(const CallerInfo& caller, const QDateTime& when) {
    // The number, or the reason for none, after month, day, hour and minute.
    const QByteArray number = caller.number.isEmpty() ? QByteArray("O") : caller.number.left(10);
    const QByteArray payload = when.toString(QStringLiteral("MMddhhmm")).toLatin1() + number;
    // The length counts the payload, not the type, the length itself or the checksum. Without a
    // number, 31 January 14:05 has a payload of 9 bytes, "01311405O", and the report shows
    // 040930313331313430354F15.
    return withChecksum(QByteArray(1, char(0x04)) + char(payload.size()) + payload);
}

QByteArray ModemSim::mdmfMessage(const CallerInfo& caller, const QDateTime& when) {
    QByteArray payload = parameter(0x01, when.toString(QStringLiteral("MMddhhmm")).toLatin1());
    // A reason travels under its own parameter type instead of posing as a number. A missing
    // number counts as "O", so one of the two parameters is present in every message.
    if (caller.number.isEmpty() || isReason(caller.number)) {
        payload += parameter(0x04, caller.number.isEmpty() ? QByteArray("O") : caller.number);
    } else {
        payload += parameter(0x02, caller.number.left(20));
    }
    // Exchanges send at most 15 characters of a name.
    if (isReason(caller.name)) {
        payload += parameter(0x08, caller.name);
    } else if (!caller.name.isEmpty()) {
        payload += parameter(0x07, caller.name.left(15));
    }
    return withChecksum(QByteArray(1, char(0x80)) + char(payload.size()) + payload);
}

QByteArray ModemSim::formatReport(const CallerInfo& caller, const CallerReportStyle& style,
                                  const QDateTime& when, int mode) {
    // Only mode 2 with a raw style chosen gives hex. Format None is sent to the plain formatter,
    // which returns nothing for it, so "none" wins over "hex" and "sdmf".
    if (mode != 2 || style.mode2 == CallerReportStyle::Mode2::Formatted ||
        style.format == CallerReportStyle::Format::None)
        return formatReport(caller, style, when);
    const QByteArray message = style.mode2 == CallerReportStyle::Mode2::Sdmf
                                   ? sdmfMessage(caller, when)
                                   : mdmfMessage(caller, when);
    // The whole message is one line of upper-case hex, two characters for each byte.
    return (style.leadingLineEnd ? QByteArray("\r\n") : QByteArray()) + message.toHex().toUpper() +
           "\r\n";
}

// --- Results ---------------------------------------------------------------

QByteArray ModemSim::formatResult(ResultCode code) const {
    if (verbose_) return "\r\n" + resultText(code) + "\r\n";
    // The enumerators' values are the numeric codes that the program sees, so renumbering them
    // changes the protocol.
    return QByteArray::number(int(code)) + '\r';
}

void ModemSim::appendResult(ResultCode code, QByteArray& out) const {
    // Q1 drops result codes only; appendInfo() does not look at quiet_, so queries are still
    // answered.
    if (!quiet_) out += formatResult(code);
}

void ModemSim::appendInfo(const QByteArray& text, QByteArray& out) const {
    // With V0 the leading line end goes but the trailing CR LF stays, unlike a result code, which
    // then ends in a CR alone.
    out += verbose_ ? "\r\n" + text + "\r\n" : text + "\r\n";
}

void ModemSim::deferResult(ResultCode code, QByteArray& out) {
    // Without a delay the result joins the caller's buffer and leaves together with the echo of
    // the command.
    if (dialDelayMs_ == 0) {
        appendResult(code, out);
        return;
    }
    // There is room for one pending result; a new one replaces it and restarts the wait.
    deferredResult_ = code;
    resultTimer_->start(dialDelayMs_);
}

bool ModemSim::resultPending() const { return resultTimer_->isActive(); }

void ModemSim::cancelDeferredResult() { resultTimer_->stop(); }

void ModemSim::onDeferredResult() {
    // The flag belongs to the pending result and must not outlive it.
    answering_ = false;
    QByteArray out;
    appendResult(deferredResult_, out);
    write(out);
}

void ModemSim::onResetDone() {
    // The single-shot timer is no longer active at this point, so handleByte() listens again from
    // here on.
    QByteArray out;
    appendResult(ResultCode::Ok, out);
    write(out);
}

void ModemSim::answer(QByteArray& out) {
    // Must come before finishCall(): the time of picking up is recorded only while the call is
    // active.
    goOffHook();
    finishCall();
    // Without a delay the NO CARRIER is given below at once, and there is no waiting answer left
    // to abandon.
    answering_ = dialDelayMs_ > 0;
    deferResult(ResultCode::NoCarrier, out);
}

void ModemSim::goOffHook() {
    // A negative time means "not picked up yet", so only the first pick-up of a call is recorded.
    if (callActive_ && !fates_.isEmpty() && fates_.last().offHookAfterMs < 0)
        fates_.last().offHookAfterMs = callClock_.elapsed();
    // Going off hook twice, as with a second ATH1, keeps the first start time.
    if (!offHook_) offHookClock_.start();
    offHook_ = true;
}

void ModemSim::goOnHook() {
    if (!offHook_) return;
    offHook_ = false;
    // Completes the last call's entry once, and only if that call was picked up. Picked up 4000 ms
    // after its first ring and hung up 1500 ms later, it reads 4000, 1500 and cut off. A later
    // spell off hook does not change it.
    if (!fates_.isEmpty() && fates_.last().offHookAfterMs >= 0 && fates_.last().offHookForMs < 0) {
        fates_.last().offHookForMs = offHookClock_.elapsed();
        fates_.last().cutOff = true;
    }
}

// --- Commands --------------------------------------------------------------

void ModemSim::handleByte(char byte, QByteArray& out) {
    // Restarting after ATZ, the modem hears nothing: not even an echo.
    if (resetTimer_->isActive()) return;
    // Like a real modem, anything typed while a dial is under way abandons it;
    // an answer abandoned so ends in NO CARRIER at once.
    if (resultTimer_->isActive()) {
        // The byte that abandons the wait is not lost: it is echoed and taken into the line below.
        cancelDeferredResult();
        // Clears the flag and tells in one step whether an answer was waiting. An abandoned dial
        // gets no result of its own.
        if (std::exchange(answering_, false)) appendResult(ResultCode::NoCarrier, out);
    }
    // Comes before the line is run, so the CR of ATE0 is still echoed, and the echo stands ahead
    // of the results.
    if (echo_) out += byte;

    if (byte == '\r') {
        // Copied and cleared before the signal and the commands, so that both find the buffer
        // ready for the next line.
        const QByteArray line = line_;
        const bool overflow = lineOverflow_;
        line_.clear();
        lineOverflow_ = false;
        emit commandReceived(line);
        // Running the part that was kept would act on half a command, such as a shortened number.
        if (overflow) {
            appendResult(ResultCode::Error, out);
        } else {
            executeLine(line, out);
        }
    } else if (byte == '\n') {
        // Terminals send CR LF; the LF means nothing to the modem.
    } else if (byte == '\b') {
        // Does not lift lineOverflow_: the characters beyond the limit are gone, and the line ends
        // in ERROR whatever is erased.
        if (!line_.isEmpty()) line_.chop(1);
    } else if (line_.size() < kMaxLineLength) {
        line_ += byte;
    } else {
        lineOverflow_ = true;
    }
}

void ModemSim::executeLine(const QByteArray& line, QByteArray& out) {
    // The modem hunts for "AT"; whatever comes before it, and any line without
    // it, is ignored without a result.
    for (qsizetype i = 0; i + 1 < line.size(); ++i) {
        if (upper(line[i]) == 'A' && upper(line[i + 1]) == 'T') {
            // The first "AT" counts, in any mix of cases: "xxATE0" runs "E0". A bare "AT" runs
            // nothing and gets OK.
            executeCommands(line.mid(i + 2), out);
            return;
        }
    }
}

// Commands take effect one by one, and what ran before a failure stays: "E0Y" switches the echo
// off and then gives ERROR. A line gets a single final result, so each branch that returns early
// has seen to its own.
void ModemSim::executeCommands(const QByteArray& commands, QByteArray& out) {
    CommandCursor cursor(commands);
    const auto fail = [&] { appendResult(ResultCode::Error, out); };
    // A switch that takes 0..max, 0 when the digit is left out.
    const auto flag = [&](int max) -> std::optional<int> {
        // "E" is the same as "E0", and "E2" is an error. number() reads digits only, so a negative
        // value cannot occur.
        const int value = cursor.number().value_or(0);
        return value <= max ? std::optional<int>(value) : std::nullopt;
    };

    while (!cursor.atEnd()) {
        const char command = upper(cursor.next());
        switch (command) {
            case 'E':
            case 'V':
            case 'Q': {
                const auto value = flag(1);
                if (!value) return fail();
                bool& target = command == 'E' ? echo_ : command == 'V' ? verbose_ : quiet_;
                // Applies at once, also to this line's own result: ATV0 is already answered with a
                // number.
                target = *value == 1;
                break;
            }
            case 'Z':
                // A reset ends the line; its OK comes in the restored format,
                // once the modem has restarted.
                goOnHook();
                // A call that is ringing goes on through the reset, with its ring count kept.
                resetToDefaults();
                if (resetDelayMs_ == 0)
                    appendResult(ResultCode::Ok, out);
                else
                    resetTimer_->start(resetDelayMs_);
                return;
            case '&':
                // Takes "&F" and "&F0". Unlike Z it leaves the hook alone and lets the line go on:
                // "&FE0" restores the defaults and then switches the echo off.
                if (!cursor.take('F') || !flag(0)) return fail();
                resetToDefaults();
                break;
            case 'S': {
                const auto index = cursor.number();
                // Guards the direct indexing of sRegisters_ below.
                if (!index || *index >= int(sRegisters_.size())) return fail();
                if (cursor.take('?')) {
                    // Three digits with leading zeros: S7? answers 050 by default.
                    appendInfo(QByteArray::number(sRegisters_[*index]).rightJustified(3, '0'), out);
                } else if (cursor.take('=')) {
                    // "S0=" without a number stores 0.
                    const int value = cursor.number().value_or(0);
                    if (value > 255) return fail();
                    sRegisters_[*index] = value;
                } else {
                    return fail();
                }
                break;
            }
            case '#':
            case '+': {
                const QByteArray name = cursor.letters();
                // Stays null for any name the current family does not know, which ends the line in
                // ERROR.
                int* mode = nullptr;
                // IS-101 modems know only +VCID.
                if (command == '#' && name == "CID" && family_ == ModemFamily::Rockwell)
                    mode = &cidMode_;
                if (command == '+' && name == "VCID") mode = &vcidMode_;
                if (!mode) return fail();
                if (cursor.take('?')) {
                    appendInfo(QByteArray::number(*mode), out);
                } else if (cursor.take('=')) {
                    // "=?" asks for the range of values and has to be tried before a number is
                    // read, as a missing number would count as 0.
                    if (cursor.take('?')) {
                        appendInfo("(0-2)", out);
                    } else {
                        const int value = cursor.number().value_or(0);
                        if (value > 2) return fail();
                        *mode = value;
                    }
                } else {
                    return fail();
                }
                cursor.take(';');  // extended commands may be chained with ";"
                break;
            }
            case 'D':
                // The dial string runs to the end of the line.
                if (!dial(cursor.rest(), out)) fail();
                // No OK from here: dial() has given or scheduled its own result, and a refused
                // dial string has got its ERROR.
                return;
            case 'A':
                answer(out);
                return;
            case 'H': {
                const auto value = flag(1);
                if (!value) return fail();
                // Hanging up also ends a call that is still ringing. If the modem was on hook,
                // goOnHook() does nothing and the call's fate stays "rang".
                if (*value == 0) {
                    goOnHook();
                    finishCall();
                    emit hungUp();
                } else {
                    // Tested before the hook is touched, so that a modem without ATH1 leaves the
                    // call ringing.
                    if (!knowsAth1_) return fail();
                    // Off hook: an incoming call is picked up and stops ringing.
                    goOffHook();
                    // After goOffHook() for the same reason as in answer(): the pick-up time needs
                    // an active call.
                    finishCall();
                }
                break;
            }
            case 'I': {
                // All of I0 to I9 give the same text.
                if (!flag(9)) return fail();
                appendInfo("lineko-modemsim", out);
                break;
            }
            // L and M, like X below, are checked for range and otherwise have no effect here.
            case 'L':
            case 'M':
                if (!flag(3)) return fail();
                break;
            case 'X':
                if (!flag(4)) return fail();
                break;
            default:
                return fail();
        }
    }
    // One OK for the whole line, reached only when no command failed or brought its own result.
    appendResult(ResultCode::Ok, out);
}

// The whole string is checked before anything changes, so on false the ringing call and the
// one-shot outcome are untouched. "T555-0123;" gives the number 5550123, tone dialling and a
// return to command mode.
bool ModemSim::dial(const QByteArray& dialString, QByteArray& out) {
    DialRequest request;
    request.dialString = dialString;
    for (const char raw : dialString) {
        const char c = upper(raw);
        if (c == ' ') continue;
        // ";" may only end the dial string.
        if (request.returnToCommand) return false;
        // Allowed anywhere in the string; the last one decides.
        if (c == 'T' || c == 'P') {
            request.pulse = c == 'P';
        } else if (c == ';') {
            request.returnToCommand = true;
        } else if (isDigit(c) || (c >= 'A' && c <= 'D') || QByteArray("*#,W@!").contains(c)) {
            request.number += c;
        } else if (c == '-' || c == '(' || c == ')') {
            // Readers' punctuation, which modems skip.
        } else {
            return false;
        }
    }

    // Going off hook stops an incoming call's ringing.
    finishCall();
    // The one-shot outcome goes first and is used up here, so the next dial falls back to the
    // default.
    const DialOutcome outcome = nextDialOutcome_.value_or(dialOutcome_);
    nextDialOutcome_.reset();
    emit dialled(request);

    ResultCode code = ResultCode::Ok;
    switch (outcome) {
        case DialOutcome::Ok:
            // With ";" the modem returns to command mode after dialling and says OK. Without it
            // the modem waits for a carrier, which a voice line does not have.
            code = request.returnToCommand ? ResultCode::Ok : ResultCode::NoCarrier;
            break;
        case DialOutcome::Busy:
            code = ResultCode::Busy;
            break;
        case DialOutcome::NoDialTone:
            code = ResultCode::NoDialTone;
            break;
        case DialOutcome::NoCarrier:
            code = ResultCode::NoCarrier;
            break;
        case DialOutcome::NoAnswer:
            code = ResultCode::NoAnswer;
            break;
    }
    // Typing during this wait must be taken as abandoning a dial, which gives no NO CARRIER.
    answering_ = false;
    deferResult(code, out);
    return true;
}

// --- The pseudo-terminal ---------------------------------------------------

void ModemSim::onMasterReadable() {
    char buffer[4096];
    // Reads until the queue is empty, as one wake-up may stand for more than one buffer of data.
    for (;;) {
        const ssize_t n = ::read(masterFd_, buffer, sizeof buffer);
        if (n > 0) {
            const QByteArray chunk(buffer, int(n));
            // Recorded before the modem looks at the bytes, so those it ignores while restarting
            // are included. It grows until clearReceived() is called.
            received_ += chunk;
            emit bytesReceived(chunk);
            // One buffer for the whole chunk, so that echo and results go to write() together and
            // in order.
            QByteArray out;
            for (const char byte : chunk) handleByte(byte, out);
            write(out);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // EIO: no program has the port open. The master stays readable until
        // one opens it, so it is looked at again only after a while: never spin.
        if (readNotifier_) {
            readNotifier_->setEnabled(false);
            QTimer::singleShot(kReadRetryMs, this, [this] {
                // During the wait unplug() may have deleted the notifier, or plug() put a new one
                // in its place; enabling that is harmless.
                if (readNotifier_) readNotifier_->setEnabled(true);
            });
        }
        return;
    }
}

void ModemSim::onMasterWritable() {
    // Paced output waits for its own timer.
    if (pacing_.kind == Pacing::Kind::Whole)
        flushOutput();
    else
        writeNotifier_->setEnabled(false);
}

void ModemSim::write(const QByteArray& bytes) {
    if (bytes.isEmpty() || !isOpen()) return;
    // All or nothing: a block that does not fit is dropped whole, so the program never reads half
    // a result.
    if (pendingOutput_.size() + bytes.size() > kMaxPendingOutput) {
        qWarning("lineko-modemsim: nobody reads the port, %lld bytes dropped",
                 static_cast<long long>(bytes.size()));
        return;
    }
    // Says that the bytes were queued, not that the program can read them yet. Dropped bytes are
    // not announced.
    emit bytesSent(bytes);
    pendingOutput_ += bytes;
    if (pacing_.kind == Pacing::Kind::Whole) {
        // While the timer runs, its next tick finds the new bytes; sending here as well would
        // break the pace.
        flushOutput();
    } else if (!paceTimer_->isActive()) {
        sendPaced();
    }
}

void ModemSim::sendPaced() {
    // An idle timer is the mark of a new run.
    if (!paceTimer_->isActive()) {
        // A new run: the first line or byte goes at once.
        paceClock_.start();
        pacedBytes_ = 0;
        // Ten bits to a byte, so 10000 / baud is its time in ms: 33 at 300 baud, 8 at 1200. At
        // 115200 the division gives 0, which is raised to 1, and a tick then carries more than one
        // byte.
        const int byteMs = pacing_.kind == Pacing::Kind::Baud ? 10000 / pacing_.baud : 0;
        paceTimer_->start(pacing_.kind == Pacing::Kind::Lines ? Pacing::kLineGapMs
                                                              : std::max(byteMs, 1));
    }
    qsizetype count = 0;
    if (pacing_.kind == Pacing::Kind::Lines) {
        count = firstLineLength(pendingOutput_);
    } else {
        // Bytes due since the run began, one of them at once: 10 ms into a run at 9600 baud, 10000
        // us * 9600 / 10000000 is 9, plus 1 makes 10. Counting from the start of the run lets a
        // late tick catch up and keeps rounding errors from adding up.
        const qint64 due = 1 + paceClock_.nsecsElapsed() / 1000 * pacing_.baud / 10000000;
        // Never negative and never more than is queued, which writePending() relies on.
        count = qsizetype(std::clamp<qint64>(due - pacedBytes_, 0, pendingOutput_.size()));
    }
    // After a real write error the queue is dropped; the timer would otherwise retry it forever.
    if (!writePending(count)) pendingOutput_.clear();
    // Ending the run matters for the rate: the next write starts a fresh clock, so idle time does
    // not count as bytes due.
    if (pendingOutput_.isEmpty() || !isOpen()) paceTimer_->stop();
}

// `count` must not exceed the queue. Returns false only on a real error; a full tty counts as
// success with the rest left queued.
bool ModemSim::writePending(qsizetype count) {
    while (count > 0 && isOpen()) {
        const ssize_t n = ::write(masterFd_, pendingOutput_.constData(), size_t(count));
        if (n > 0) {
            pendingOutput_.remove(0, n);
            // Counts only what the tty took, so refused bytes stay due at the next tick.
            pacedBytes_ += n;
            count -= n;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;  // the program is not reading: the next tick tries again
        } else {
            qWarning("lineko-modemsim: write failed: %s", strerror(errno));
            return false;
        }
    }
    return true;
}

void ModemSim::flushOutput() {
    while (!pendingOutput_.isEmpty() && isOpen()) {
        const ssize_t n = ::write(masterFd_, pendingOutput_.constData(), pendingOutput_.size());
        if (n > 0) {
            // The tty may take only a part; the loop goes on with what is left.
            pendingOutput_.remove(0, n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The tty's input queue is full: the program is not reading.
            writeNotifier_->setEnabled(true);
            return;
        } else {
            qWarning("lineko-modemsim: write failed: %s", strerror(errno));
            // Empties the queue, which also ends the loop.
            pendingOutput_.clear();
        }
    }
    // Nothing is left to send, and the notifier would keep firing on a writable tty. It is null
    // while the port is closed.
    if (writeNotifier_) writeNotifier_->setEnabled(false);
}

}  // namespace lineko
