#pragma once

// The lines of the NCID protocol (API 1.5, feature set 1), both ways, as pure
// functions: what a server sends and a client reads, and what a client sends
// and a server reads. A line is one text line without its end; lines a server
// writes end in CRLF.
//
// A call line carries field pairs: "CID: *DATE*06012024*TIME*1405*LINE*-*NMBR*
// 5550123*MESG*NONE*NAME*JUAN PEREZ*", labels and values separated by "*". Values
// written here never hold "*", CR, LF or other control characters (each becomes a
// blank, blanks at the ends are dropped), names are cut to 50 characters, and a
// value that is absent is written as the protocol's word for it: NO-NUMBER,
// PRIVATE or OUT-OF-AREA for the number, NO NAME for the name. Reading takes the
// pairs in any order, ignores labels and line types it does not know, and reads
// those words (and "-") back as absent.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

#include "remote/callevent.h"

namespace lineko::remote {

inline constexpr int kNcidMaxName = 50;
inline constexpr int kNcidMaxNumber = 50;
// A line longer than this is not one of the protocol's: it is dropped whole.
inline constexpr int kNcidMaxLine = 4096;

// --- What a server sends ---------------------------------------------------

QByteArray ncidGreetingLine(const QString& serverVersion);  // 200 Server: Lineko <version>
QByteArray ncidApiLine();                                   // 210 API: 1.5 Feature Set 1
QByteArray ncidLogStartLine();                              // 254 Start of call log
QByteArray ncidLogEndLine();                                // 250 End of call log
QByteArray ncidLogNotSentLine();                            // 251 Call log not sent
QByteArray ncidLogEmptyLine();                              // 252 Call log empty
QByteArray ncidStartupEndLine();                            // 300 End of connection startup

// The line a live event makes: CIDINFO with the ring count for a ring, with 0
// when the ringing stopped; CID once the caller is known, HUP for a rejected call.
QByteArray ncidLiveLine(const CallEvent& event);
// The start-up log's line for a call of the history: CIDLOG, or HUPLOG for a
// rejected one.
QByteArray ncidLogLine(const CallEvent& call);

// The value as it goes between two "*": see above. `maxLength` 0 leaves its length.
QString ncidFieldValue(const QString& text, int maxLength = 0);

// --- What a client reads ---------------------------------------------------

struct NcidLine {
    enum class Kind {
        Unknown,     // any other line, and lines of a forwarding gateway ("+CID:")
        Server,      // 200
        Api,         // 210
        LogEnd,      // 250
        LogNotSent,  // 251
        LogEmpty,    // 252
        NoLog,       // 253
        LogStart,    // 254
        StartupEnd,  // 300
        Cid,         // CID:
        CidLog,      // CIDLOG:
        Hup,         // HUP:
        HupLog,      // HUPLOG:
        CidInfo,     // CIDINFO:
    };
    Kind kind = Kind::Unknown;
    QString type;                           // the line type as written: "CID", "210", "MSG"...
    QString text;                           // what follows the type (and its ":"), trimmed
    QList<QPair<QString, QString>> fields;  // the field pairs, in their order
    QString api;                            // for 210: the API version, such as "1.5"

    // The value of the first pair with this label; empty when there is none.
    QString field(QStringView label) const;
    bool hasField(QStringView label) const;
};

// Bytes are read as UTF-8, or as Latin-1 when they are not valid UTF-8.
NcidLine parseNcidLine(QByteArrayView line);

// The call a CID, HUP, CIDLOG or HUPLOG line tells of, with the date and time
// its DATE and TIME give (invalid when they are absent or malformed); nothing for
// any other line. Number and name are cleaned and cut as written values are.
std::optional<CallEvent> ncidCall(const NcidLine& line);
// The ring count of a CIDINFO line: a count of rings, 0 or less once the ringing
// has stopped; nothing when the line is not CIDINFO or has no such count.
std::optional<int> ncidRingCount(const NcidLine& line);

// DATE mmddyyyy (ddmmyyyy when the first two digits cannot be a month) and TIME
// hhmm, hh:mm or hh:mm:ss, as local time; invalid when either is malformed.
QDateTime ncidDateTime(const QString& date, const QString& time);

// --- What a client sends and a server reads --------------------------------

QByteArray ncidHelloIdentLine(const QString& clientVersion);  // HELLO: IDENT: client Lineko <v>
QByteArray ncidHelloNoLogLine();                              // HELLO: CMD: no_log
QByteArray ncidKeepAliveLine();                               // an empty line

struct NcidClientLine {
    enum class Kind { Blank, HelloIdent, HelloCommand, Other };
    Kind kind = Kind::Other;
    QString value;  // the ident or the command, trimmed
};
NcidClientLine parseNcidClientLine(QByteArrayView line);

// --- Lines out of a byte stream ---------------------------------------------

// Cuts bytes into lines at CR, LF or CRLF, however the bytes are split over
// reads. A line longer than kNcidMaxLine is dropped whole.
class NcidLineFramer {
public:
    // The lines the bytes complete, in order, without their ends.
    QList<QByteArray> feed(QByteArrayView bytes);
    // Forget a line begun: a new connection starts afresh.
    void reset();

private:
    QByteArray partial_;
    bool overlong_ = false;
    bool afterCr_ = false;
};

}  // namespace lineko::remote
