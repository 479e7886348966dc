/*
 * Connects the call screen, which judges incoming numbers, to the terminal, the call log, the
 * contact store and the Agenda window. Calls are judged by the book and settings the screen holds
 * in memory; edits go there first and then to the store or the settings file. Line text and
 * numbers pass from the terminal to the screen, and its rejection signals come back as status text
 * and a mark in the log. The terminal, and the log if given, must outlive this object, whose
 * destructor takes back the functions it gave them.
 */
#include "ui/terminalscreening.h"

#include <QFile>
#include <QIcon>

#include "history/calllog.h"
#include "history/historystore.h"
#include "screening/callscreen.h"
#include "settings/inifile.h"
#include "settings/linesettings.h"
#include "ui/agendadialog.h"
#include "ui/historydialog.h"
#include "ui/terminal.h"
#include "ui/terminalhistory.h"
#include "ui/widgetplacement.h"

namespace lineko {

using screening::AgendaEntry;
using screening::CallScreen;
using screening::EntryAction;

namespace {

// The settings file as IniFile reads it: a larger one reads as missing.
constexpr qint64 kMaxSettingsBytes = 16 * 1024 * 1024;

// A file that cannot be opened and one above the limit both give empty text; one of exactly 16 MiB
// (16777216 bytes) is still read.
QByteArray settingsText() {
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsBytes) return {};
    return file.readAll();
}

// An action text that is not recognised becomes Allow, so an unreadable action does not block
// calls. The next save of the book then stores it as Allow.
QList<AgendaEntry> entriesOf(const QList<history::StoredContact>& contacts) {
    QList<AgendaEntry> entries;
    entries.reserve(contacts.size());
    for (const history::StoredContact& c : contacts)
        entries.append(
            {c.number, c.name, screening::actionFromText(c.action).value_or(EntryAction::Allow)});
    return entries;
}

QList<history::StoredContact> contactsOf(const QList<AgendaEntry>& entries) {
    QList<history::StoredContact> contacts;
    contacts.reserve(entries.size());
    for (const AgendaEntry& e : entries)
        contacts.append({e.number, e.name, screening::actionText(e.action)});
    return contacts;
}

}  // namespace

TerminalScreening::TerminalScreening(Terminal& terminal, history::HistoryStore* store,
                                     history::CallLog* log, QObject* parent)
    : QObject(parent), terminal_(terminal), store_(store), log_(log) {
    CallScreen::Line line;
    // These functions ask the terminal at each use, so canHangUp follows a later change to a feed,
    // where it is false.
    line.write = [this](const QByteArray& command) { return terminal_.writeToLine(command); };
    line.ourCallGoingOn = [this] { return terminal_.ourCallGoingOn(); };
    line.canHangUp = [this] { return !terminal_.onFeed(); };
    // Starts with default settings; the file's settings and the store's book are read before the
    // terminal is connected below, so the first number is already judged by them.
    screen_ = std::make_unique<CallScreen>(std::move(line), screening::ScreeningSettings());
    readSettings();
    readBook();

    terminal_.data().lineTaker = [this](QStringView text) { return screen_->takeLine(text); };
    connect(&terminal_, &Terminal::lineNumberCame, screen_.get(), &CallScreen::numberCame);
    connect(screen_.get(), &CallScreen::rejectionStarted, this,
            &TerminalScreening::onRejectionStarted);
    connect(screen_.get(), &CallScreen::rejectionFailed, this,
            &TerminalScreening::onRejectionFailed);
    connect(screen_.get(), &CallScreen::callBlocked, this, &TerminalScreening::callBlocked);
    connect(screen_.get(), &CallScreen::rejectionEnded, &terminal_, &Terminal::lineTakenBack);
    if (log_)
        log_->setNamer([this](const CallerData& caller) { return screen_->bookName(caller); });
    // Closing a visible Agenda window emits finished, which stores its placement; a hidden one has
    // already done so.
    connect(&terminal_, &Terminal::aboutToClose, this, [this] {
        if (dialog_ && dialog_->isVisible()) dialog_->close();
    });
}

// Both functions capture this object and, left in place, would be called on a destroyed one.
TerminalScreening::~TerminalScreening() {
    terminal_.data().lineTaker = {};
    if (log_) log_->setNamer({});
}

void TerminalScreening::readSettings() {
    screen_->setSettings(screening::readScreeningSettings(settingsText()));
}

// bookChanged goes out even when nothing was read, so a listener must cope with a book that is the
// same as before.
void TerminalScreening::readBook() {
    if (store_ && !unsaved_) screen_->setEntries(entriesOf(store_->contacts()));
    emit bookChanged();
}

bool TerminalScreening::saveBook(const QList<AgendaEntry>& entries) {
    // Blocking goes by the book as the user left it, saved or not.
    screen_->setEntries(entries);
    // Having no store counts as a refused save. A later save that succeeds clears unsaved_ and
    // lets readBook read from the store again.
    const bool saved = store_ && store_->saveContacts(contactsOf(entries));
    unsaved_ = !saved;
    emit bookChanged();
    return saved;
}

// The new settings hold for the screen even if the file cannot be written; the result tells only
// about the file.
bool TerminalScreening::saveSettings(const screening::ScreeningSettings& settings) {
    screen_->setSettings(settings);
    return IniFile(settingsFilePath())
        .apply(screening::kScreeningSection, screening::screeningSettingsChanges(settings));
}

// The entry found may also be one that allows the number, so a match alone is not enough. No match
// means not blocked.
bool TerminalScreening::isBlocked(const QString& number) const {
    const screening::Agenda& book = screen_->book();
    const auto match = book.match(number);
    return match && book.entries().at(match->index).action == EntryAction::Block;
}

// The result says whether the change is stored: on false, blocking may still have changed in
// memory. The number's own entry is looked for first and keeps its name. Without one, unblocking a
// number inside a blocked range adds an Allow entry and leaves the range as it is, while a number
// that matches nothing returns true with nothing written.
bool TerminalScreening::setBlocked(const QString& number, bool blocked) {
    screening::Agenda book = screen_->book();
    const EntryAction action = blocked ? EntryAction::Block : EntryAction::Allow;
    const qsizetype same = book.indexOfSame(number);
    if (same >= 0) {
        AgendaEntry entry = book.entries().at(same);
        entry.action = action;
        book.replace(same, entry);
    } else if (blocked || book.match(number)) {
        // Unblocking a number that only a blocked range finds: an entry of its
        // own lets it through.
        if (book.add({number, {}, action}) < 0) return false;  // no number at all
    } else {
        return true;  // neither blocked nor in the book: nothing to undo
    }
    const bool saved = saveBook(book.entries());
    // The Agenda window sends its whole list at an edit, so if it kept the old list, its next edit
    // would undo this change.
    if (dialog_) {
        dialog_->setBook(screen_->book());
        dialog_->setSaveable(saved);
    }
    return saved;
}

void TerminalScreening::attachHistory(TerminalHistory& history) {
    connect(&history, &TerminalHistory::dialogCreated, this, [this](HistoryDialog* dialog) {
        dialog->setBlockedQuery([this](const QString& number) { return isBlocked(number); });
        connect(dialog, &HistoryDialog::agendaRequested, this, &TerminalScreening::openAgenda);
        connect(dialog, &HistoryDialog::blockRequested, this,
                [this](const QString& number, bool block) { setBlocked(number, block); });
        // Changes made in the Agenda window reach the history window's button this way too.
        connect(this, &TerminalScreening::bookChanged, dialog, &HistoryDialog::updateBlockButton);
    });
}

void TerminalScreening::openAgenda() {
    if (!dialog_) {
        dialog_ = std::make_unique<AgendaDialog>();
        dialog_->setWindowIcon(QIcon(QStringLiteral(":/historial.ico")));
        connect(
            dialog_.get(), &AgendaDialog::entriesChanged, this,
            [this](const QList<AgendaEntry>& entries) { dialog_->setSaveable(saveBook(entries)); });
        connect(dialog_.get(), &AgendaDialog::switchesChanged, this,
                [this](const screening::BlockSwitches& switches) {
                    // The window knows only the switches; the other settings are taken from the
                    // screen so that saving keeps them.
                    screening::ScreeningSettings settings = screen_->settings();
                    settings.switches = switches;
                    saveSettings(settings);
                });
        connect(dialog_.get(), &QDialog::finished, this,
                [this] { storePlacement(dialog_.get(), AgendaDialog::kPlacementSection); });
        fetchPlacement(dialog_.get(), AgendaDialog::kPlacementSection);
    }
    // A window already open is only raised, as filling it again would replace what the user is
    // working on. Reading comes before setBook and setSwitches, which show what the screen then
    // holds.
    if (!dialog_->isVisible()) {
        // Changes made by another process meanwhile.
        readSettings();
        readBook();
        dialog_->setBook(screen_->book());
        dialog_->setSwitches(screen_->settings().switches);
        dialog_->setSaveable(store_ && store_->writable());
    }
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void TerminalScreening::onRejectionStarted(const CallerData& caller, const QString& statusText) {
    Q_UNUSED(caller);
    statusBefore_ = terminal_.data().MENSAJE;
    terminal_.showStatus(statusText);
    // Read back from the terminal instead of keeping statusText, so that onRejectionFailed
    // compares with what the terminal really holds, even if showStatus alters the text.
    statusBlocked_ = terminal_.data().MENSAJE;
    if (log_) log_->markBlocked(true);
    terminal_.sendBackAfterRing();
}

void TerminalScreening::onRejectionFailed() {
    // Kept as a call that was not blocked, and said so nowhere else.
    if (log_) log_->markBlocked(false);
    // The old status returns only while the blocked text still stands; a message that has replaced
    // it since then stays.
    if (terminal_.data().MENSAJE == statusBlocked_) terminal_.showStatus(statusBefore_);
}

}  // namespace lineko
