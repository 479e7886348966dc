#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringView>
#include <functional>
#include <memory>

#include "core/clock.h"
#include "modem/callerdata.h"
#include "screening/agenda.h"
#include "screening/decision.h"
#include "screening/rejectiondriver.h"
#include "screening/screeningsettings.h"

namespace lineko::screening {

// The screening of the line's calls: the address book and the settings, the
// decision on each call's number as it comes, and the rejection that cuts a
// blocked caller off. No widgets: the line hands in its write and whether a call
// of ours is going on, and hands over every line the modem sends while a
// rejection runs (takeLine).
//
// With an empty book and both switches off nothing can be rejected or named, and
// the number rules (libphonenumber's tables: some milliseconds and megabytes) are
// not even loaded: a user who never opens the address book pays nothing for it.
class CallScreen : public QObject {
    Q_OBJECT
public:
    struct Line {
        // Writes a command to the modem; false when it could not be written.
        std::function<bool(const QByteArray&)> write;
        // A call of ours is going on (the dial button is disabled).
        std::function<bool()> ourCallGoingOn;
        // The line can take the call off the hook: false on a line that only
        // tells of calls (another desk's feed), where a blocked call is marked
        // as such and nothing is written. Unset: it can.
        std::function<bool()> canHangUp;
    };

    // The clock must outlive the screen.
    CallScreen(Line line, const ScreeningSettings& settings, const Clock& clock = systemClock(),
               QObject* parent = nullptr);
    ~CallScreen() override;

    const ScreeningSettings& settings() const { return settings_; }
    // The book; made (and the number rules loaded) when first asked for.
    const Agenda& book() const;
    // New settings: a new region reads the book's numbers anew.
    void setSettings(const ScreeningSettings& settings);
    // The book's entries; those that are no number are left out.
    void setEntries(const QList<AgendaEntry>& entries);

    // The address book's name for a caller; empty when its number finds no
    // entry or the entry has no name.
    QString bookName(const CallerData& caller) const;

    // The call's number (or why it has none) has just come: decided once, and
    // a blocked call is cut off at once (on a line that can't hang up, told
    // blocked at once with nothing written). Nothing while a rejection runs.
    void numberCame(const CallerData& caller);
    // One line from the modem; true when it answers the rejection under way and
    // must not be acted on as a result.
    bool takeLine(QStringView line);
    bool rejecting() const { return driver_ != nullptr; }

signals:
    // A blocked call's rejection has begun: the line is off hook. `statusText`
    // is what the status line says of it.
    void rejectionStarted(const lineko::CallerData& caller, const QString& statusText);
    // The caller was cut off.
    void callBlocked(const lineko::CallerData& caller);
    // The rejection could not cut the caller off (a command could not be
    // written, or the modem refused to go off hook): the call is not blocked.
    void rejectionFailed(const lineko::CallerData& caller);
    // The line is the line's own again, after either of the two above.
    void rejectionEnded();

private:
    void onFinished(const RejectionSequence::Report& report);

    Line line_;
    ScreeningSettings settings_;
    const Clock& clock_;
    bool bookEmpty() const { return !book_ || book_->size() == 0; }

    mutable std::unique_ptr<Agenda> book_;
    std::unique_ptr<RejectionDriver> driver_;
    CallerData rejected_;
};

}  // namespace lineko::screening
