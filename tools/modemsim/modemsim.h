#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <array>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace lineko {

// Who the simulated exchange says is calling. The number is sent as it stands,
// so "P" (withheld) and "O" (unavailable) work like any other; an empty number
// or name leaves its line out of the report.
struct CallerInfo {
    QByteArray number = "5550123";
    QByteArray name;
};

// The shape of the caller report, in the forms modems really send.
struct CallerReportStyle {
    enum class Format {
        Spaced,   // "NMBR = 5550123", the usual formatted report
        Compact,  // "NMBR=5550123"
        None,     // the exchange sends nothing
    };
    // What mode 2 of #CID or +VCID sends (mode 1 always sends the formatted lines).
    enum class Mode2 {
        Formatted,  // the formatted lines, as many modems do
        Mdmf,       // one line of hex digits: the exchange's MDMF message
        Sdmf,       // one line of hex digits: the exchange's SDMF message
    };
    enum class Placement {
        BetweenRings,     // a burst of its own, half way between the first and second ring
        BeforeFirstRing,  // in the first ring's burst, ahead of the ring
        WithFirstRing,    // in the first ring's burst, behind the ring
    };

    Format format = Format::Spaced;
    Placement placement = Placement::BetweenRings;
    bool leadingLineEnd = true;  // some modems start the report without "\r\n"
    bool dateAndTime = true;     // the DATE and TIME lines
    Mode2 mode2 = Mode2::Formatted;

    // Comma-separated words: spaced|compact|none, between-rings|before-ring|with-ring,
    // no-line-end, number-only, hex (MDMF in mode 2), sdmf (SDMF in mode 2).
    // Words left out keep the defaults above.
    static std::optional<CallerReportStyle> parse(const QString& words);
    QString toString() const;

    bool operator==(const CallerReportStyle& other) const;
};

// How the modem hands what it sends to the line. A pseudo-terminal passes each
// write on whole, which real modems never do: a USB modem sends about one packet
// a line, a few ms apart, and on a serial wire the bytes follow one another at
// the line's speed. So that the program is never tested only on whole reports.
struct Pacing {
    enum class Kind {
        Whole,  // each write as it stands
        Lines,  // one line per write, kLineGapMs apart
        Baud,   // byte by byte at `baud` bits per second, ten bits a byte
    };
    static constexpr int kLineGapMs = 4;

    Kind kind = Kind::Whole;
    int baud = 0;

    // "lines", a speed from 50 to 4000000 ("9600"), or "off" for whole writes.
    static std::optional<Pacing> parse(const QString& text);
    QString toString() const;
    bool operator==(const Pacing& other) const {
        return kind == other.kind && (kind != Kind::Baud || baud == other.baud);
    }
};

// What happens when the program dials.
enum class DialOutcome {
    Ok,          // "OK" for a dial that ends in ";"; a data dial finds no modem: "NO CARRIER"
    Busy,        // "BUSY" (7)
    NoDialTone,  // "NO DIALTONE" (6)
    NoCarrier,   // "NO CARRIER" (3)
    NoAnswer,    // "NO ANSWER" (8)
};

// ok|busy|nodialtone|nocarrier|noanswer
std::optional<DialOutcome> parseDialOutcome(const QString& name);
QString dialOutcomeName(DialOutcome outcome);

// One ATD command as the modem understood it.
struct DialRequest {
    bool pulse = false;            // P given (the last of T/P wins; tone by default)
    QByteArray number;             // digits and dial modifiers, blanks and ";" left out
    bool returnToCommand = false;  // ended in ";"
    QByteArray dialString;         // everything after the D, as received
};

// Which caller ID commands the modem knows.
enum class ModemFamily {
    Rockwell,  // #CID and +VCID both switch caller ID on
    Is101,     // +VCID only; #CID is an ERROR
};

// rockwell|is101
std::optional<ModemFamily> parseModemFamily(const QString& name);

// How an incoming call ended, as its caller heard it.
struct CallFate {
    QByteArray number;  // the caller's
    // The line was taken off hook while it rang (ATH1, or ATA) and put back
    // (ATH0): the caller was cut off.
    bool cutOff = false;
    // From the first ring to the line going off hook; -1 when it never did.
    qint64 offHookAfterMs = -1;
    // From going off hook to going back on hook; -1 when it never did.
    qint64 offHookForMs = -1;
};
QString modemFamilyName(ModemFamily family);

// Hayes modem result codes (ITU-T V.250 numbering).
enum class ResultCode {
    Ok = 0,
    Connect = 1,
    Ring = 2,
    NoCarrier = 3,
    Error = 4,
    NoDialTone = 6,
    Busy = 7,
    NoAnswer = 8,
};

// A Hayes-compatible modem on the master side of a pseudo-terminal. The program
// under test opens slavePath() as its serial port. Everything runs on the thread
// that owns the object, driven by its event loop.
class ModemSim : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultRingIntervalMs = 5000;
    static constexpr int kDefaultRings = 4;
    static constexpr int kDefaultDialDelayMs = 1000;
    // How long ATZ takes: the modem restarts, hears nothing meanwhile, then says OK.
    static constexpr int kDefaultResetDelayMs = 250;

    explicit ModemSim(QObject* parent = nullptr);
    ~ModemSim() override;

    // Creates the pseudo-terminal. False, with errorString(), when the system
    // refuses; calling it again once it is open does nothing and returns true.
    bool open();
    bool isOpen() const { return masterFd_ >= 0; }
    QString slavePath() const { return slavePath_; }
    QString errorString() const { return error_; }

    void setFamily(ModemFamily family) { family_ = family; }
    ModemFamily family() const { return family_; }

    // The modem loses power and gets it back: a call in progress ends, and the
    // modem answers in words (V1) with echo on and caller ID off, as after power-on.
    void powerCycle();
    // The device goes away: the pseudo-terminal is closed, so the program's end
    // reads an error, as with a USB modem pulled out. Emits unplugged().
    void unplug();
    // The device comes back as a new pseudo-terminal, freshly powered. False,
    // with errorString(), when it cannot be made; emits plugged() with the new path.
    bool plug();

    // Incoming calls. Changes apply from the next call on.
    void setRingInterval(int ms);
    int ringInterval() const { return ringIntervalMs_; }
    void setRings(int count);
    int rings() const { return rings_; }
    void setReportStyle(const CallerReportStyle& style) { reportStyle_ = style; }
    CallerReportStyle reportStyle() const { return reportStyle_; }
    // The callers that calls without a caller of their own take in turn. An
    // empty list means the default CallerInfo.
    void setCallers(const QList<CallerInfo>& callers);
    void setCaller(const CallerInfo& caller) { setCallers({caller}); }
    // The moment that DATE and TIME tell; an invalid one means the clock's time.
    void setReportTime(const QDateTime& when) { reportTime_ = when; }
    // A call every minSeconds to maxSeconds (drawn at random each time); 0 stops
    // the schedule. A scheduled call that finds another one ringing is skipped.
    void setCallSchedule(int minSeconds, int maxSeconds);
    void setCallSchedule(int seconds) { setCallSchedule(seconds, seconds); }

    // Dialling. The delay applies to every outcome; 0 puts the result in the
    // same burst as the echo.
    void setDialDelay(int ms);
    int dialDelay() const { return dialDelayMs_; }
    void setDialOutcome(DialOutcome outcome) { dialOutcome_ = outcome; }
    DialOutcome dialOutcome() const { return dialOutcome_; }
    // For the next dial only, then back to dialOutcome().
    void setNextDialOutcome(DialOutcome outcome) { nextDialOutcome_ = outcome; }
    // A dial's (or an answer's) result is still to come.
    bool resultPending() const;

    // ATZ: what comes while the modem restarts is lost, as on a real one; 0
    // restarts at once.
    void setResetDelay(int ms);
    int resetDelay() const { return resetDelayMs_; }
    bool resetting() const;

    // Starts ringing now, the first ring at once. False when a call is already
    // ringing or the pseudo-terminal is not open.
    bool startCall();
    bool startCall(const CallerInfo& caller);
    // The caller gives up: no more rings.
    void endCall();
    bool callInProgress() const { return callActive_; }
    // A single ring result, outside any call.
    void ring();
    // Writes bytes to the program as they stand (paced as setPacing() says).
    void sendRaw(const QByteArray& bytes);

    // How everything the modem sends from now on reaches the line.
    void setPacing(const Pacing& pacing);
    Pacing pacing() const { return pacing_; }
    // Bytes written but not yet handed to the line.
    qsizetype pendingOutput() const { return pendingOutput_.size(); }

    // Every byte the program has sent since the start or the last clearReceived().
    QByteArray received() const { return received_; }
    void clearReceived() { received_.clear(); }

    // Whether the modem knows ATH1 (off hook); one that does not answers ERROR,
    // as many older and some voice modems do.
    void setKnowsAth1(bool knows) { knowsAth1_ = knows; }
    bool knowsAth1() const { return knowsAth1_; }
    // Off hook since ATH1 or ATA, until ATH0 (or ATH, ATZ, a power cycle).
    bool offHook() const { return offHook_; }
    // Every incoming call so far, oldest first; the last one may still ring or
    // be off hook.
    QList<CallFate> callFates() const { return fates_; }

    // The modem's state, as the program's commands left it.
    bool echo() const { return echo_; }
    bool verbose() const { return verbose_; }
    bool quiet() const { return quiet_; }
    bool callerIdEnabled() const { return callerIdMode() != 0; }
    // The caller ID mode in force: #CID's (Rockwell family, when not 0), else +VCID's.
    int callerIdMode() const;
    int sRegister(int index) const;

    // How a result code reads in the current V0/V1 mode, without Q.
    QByteArray formatResult(ResultCode code) const;
    // The caller report for `caller` in `style`, as it goes on the line.
    static QByteArray formatReport(const CallerInfo& caller, const CallerReportStyle& style,
                                   const QDateTime& when);
    // The report as it goes out in caller ID `mode` (1 or 2).
    static QByteArray formatReport(const CallerInfo& caller, const CallerReportStyle& style,
                                   const QDateTime& when, int mode);
    // The exchange's SDMF (type 04) or MDMF (type 80) message, with its checksum.
    static QByteArray sdmfMessage(const CallerInfo& caller, const QDateTime& when);
    static QByteArray mdmfMessage(const CallerInfo& caller, const QDateTime& when);

signals:
    void bytesReceived(const QByteArray& bytes);
    void bytesSent(const QByteArray& bytes);
    // Each command line, without its carriage return, before it is carried out.
    void commandReceived(const QByteArray& line);
    void dialled(const lineko::DialRequest& request);
    void hungUp();
    void callStarted(const lineko::CallerInfo& caller);
    void ringSent(int count);
    void callerReportSent(const QByteArray& report);
    void callEnded();
    void poweredUp();
    void unplugged();
    void plugged(const QString& slavePath);

private:
    void onMasterReadable();
    void onMasterWritable();
    void write(const QByteArray& bytes);
    void flushOutput();
    // Hands the line the next line, or the bytes due by now at the pacing speed.
    void sendPaced();
    // Writes up to `count` pending bytes to the pty; false on a failure other
    // than a full queue.
    bool writePending(qsizetype count);
    void closePty();

    void resetToDefaults();
    void handleByte(char byte, QByteArray& out);
    void executeLine(const QByteArray& line, QByteArray& out);
    // Parses and carries out `commands` (the text after "AT"). Appends results to out.
    void executeCommands(const QByteArray& commands, QByteArray& out);
    bool dial(const QByteArray& dialString, QByteArray& out);
    void appendResult(ResultCode code, QByteArray& out) const;
    void appendInfo(const QByteArray& text, QByteArray& out) const;

    // A result that comes after a while: the outcome of a dial or of answering.
    void deferResult(ResultCode code, QByteArray& out);
    void cancelDeferredResult();
    void onDeferredResult();
    void answer(QByteArray& out);
    // ATH1 and ATA take the line off hook; a call that rings is picked up.
    void goOffHook();
    void goOnHook();
    void onResetDone();

    void onRingTimer();
    void sendRing();
    void sendReport();
    void finishCall();
    void armSchedule();
    void onScheduleTimeout();
    CallerInfo nextCaller();
    QDateTime reportTime() const;

    ModemFamily family_ = ModemFamily::Rockwell;
    int masterFd_ = -1;
    QString slavePath_;
    QString error_;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    QByteArray pendingOutput_;
    QByteArray received_;
    Pacing pacing_;
    QTimer* paceTimer_ = nullptr;
    QElapsedTimer paceClock_;  // since pacing at a speed began
    qint64 pacedBytes_ = 0;    // bytes handed over since then

    // Command state.
    QByteArray line_;
    bool lineOverflow_ = false;
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    int cidMode_ = 0;
    int vcidMode_ = 0;
    std::array<int, 256> sRegisters_{};

    // Dialling.
    int dialDelayMs_ = kDefaultDialDelayMs;
    DialOutcome dialOutcome_ = DialOutcome::Ok;
    std::optional<DialOutcome> nextDialOutcome_;
    QTimer* resultTimer_ = nullptr;
    ResultCode deferredResult_ = ResultCode::Ok;
    int resetDelayMs_ = kDefaultResetDelayMs;
    bool answering_ = false;  // the deferred result is ATA's NO CARRIER
    bool knowsAth1_ = true;
    bool offHook_ = false;
    QElapsedTimer offHookClock_;
    QElapsedTimer callClock_;  // since the current call's first ring
    QList<CallFate> fates_;
    QTimer* resetTimer_ = nullptr;

    // Incoming calls.
    int ringIntervalMs_ = kDefaultRingIntervalMs;
    int rings_ = kDefaultRings;
    CallerReportStyle reportStyle_;
    QList<CallerInfo> callers_;
    int nextCallerIndex_ = 0;
    QDateTime reportTime_;
    QTimer* ringTimer_ = nullptr;
    QTimer* reportTimer_ = nullptr;
    bool callActive_ = false;
    int ringsSent_ = 0;
    CallerInfo currentCaller_;
    int scheduleMinS_ = 0;
    int scheduleMaxS_ = 0;
    QTimer* scheduleTimer_ = nullptr;
};

}  // namespace lineko

Q_DECLARE_METATYPE(lineko::CallerInfo)
Q_DECLARE_METATYPE(lineko::DialRequest)
