// The desktop's notification for each call, against a recording notification
// server on a private session bus: servers that answer, that come late, that are
// started on demand, that answer their capabilities late or never, that are
// replaced; and with no server at all.

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

#include "history/desktopnotifier.h"
#include "tests/support/eventually.h"
#include "tests/support/qtprinters.h"

namespace {

using namespace lineko::history;
using lineko::CallerAbsence;
using lineko::CallerData;

// Builds one snapshot of a call. The notifier is handed a whole Call at every event, so tests
// describe a later moment of the same call by passing the same serial with newer data, as in
// call(1, {}, false) and then call(1, {}, false, 2). The marks keep their defaults; tests that
// need a block or an address book name set them on a copy.
Call call(int serial, const CallerData& caller, bool reported, int rings = 1) {
    Call c;
    c.serial = serial;
    c.firstRing = QDateTime(QDate(2024, 3, 9), QTime(20, 38));
    c.caller = caller;
    c.reported = reported;
    c.rings = rings;
    return c;
}

// The ampersand tells the two kinds of body apart: it stays "&" for a server that shows plain text
// and becomes "&amp;" for one that reads markup. The number is all digits, so it can be called
// back.
const CallerData kAna = CallerData::ofNumber("8475550001", "ANA & GÓMEZ");
// A name as a caller may choose it, to be shown and never followed.
const CallerData kHostile =
    CallerData::ofNumber("5550123", "<a href=\"file:///etc/passwd\">x</a> <img src=x>");
// Angle brackets are escaped and the double quotes are expected to stay as they are. The line
// break is the notifier's own, between number and name.
const QString kHostileEscaped =
    QStringLiteral("5550123\n&lt;a href=\"file:///etc/passwd\"&gt;x&lt;/a&gt; &lt;img src=x&gt;");
const QString kHostilePlain = kHostile.number.text + "\n" + kHostile.name.text;
// Actions travel as a flat list of pairs, an id followed by its label. "default" is the id a
// desktop sends for a click on the notification itself; "devolver" is the id of the call back
// button and must match the one used with InvokeAction below.
const QStringList kRestoreOnly{"default", "Restaurar"};
const QStringList kRestoreAndCallBack{"default", "Restaurar", "devolver", "Devolver Llamada"};

// A record without an "actions" key gives an empty list here, so it compares equal to a
// notification that offers none.
QStringList actionsOf(const QJsonObject& record) {
    return record["actions"].toVariant().toStringList();
}

// Accepts null and a process that has already ended. TearDown relies on both: SetUp may have
// stopped before the daemon existed, and several tests stop their recorders themselves. A process
// that ignores the polite request for 3 s is killed, so none is left running on the bus.
void stop(QProcess* p) {
    if (!p || p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(3000)) {
        p->kill();
        p->waitForFinished();
    }
}

// A session bus of the test's own, whose services folder starts empty, and
// recorders on it when asked.
class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Skipping here leaves daemon_ and bus_ null. GoogleTest still runs TearDown after a skip
        // or a failed assertion in SetUp, which is why the cleanup checks for them.
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "no dbus-daemon (Debian: dbus-daemon)";
        // QFile does not create folders, so this one has to exist before offerRecorderOnDemand
        // writes its service file into it.
        ASSERT_TRUE(QDir(dir_.path()).mkpath("services"));
        QFile config(dir_.filePath("bus.conf"));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // Both %1 marks are filled by the single arg() call: the socket and the services folder
        // live in the temporary folder, apart from the desktop's real session bus. The policy lets
        // a recorder own the notification name and lets the test's connection call it.
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                         "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
                         "busconfig.dtd\">\n"
                         "<busconfig><type>session</type><listen>unix:tmpdir=%1</listen>"
                         "<servicedir>%1/services</servicedir>"
                         "<policy context=\"default\"><allow send_destination=\"*\" "
                         "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                         "</policy></busconfig>\n")
                         .arg(dir_.path())
                         .toUtf8());
        config.close();
        daemon_ = std::make_unique<QProcess>();
        // With --nofork the daemon stays this process's child, so stop() can end it. With
        // --print-address it writes the address of its socket to standard output, which is the
        // only way the test learns it.
        daemon_->start("dbus-daemon",
                       {"--config-file=" + config.fileName(), "--nofork", "--print-address"});
        ASSERT_TRUE(daemon_->waitForStarted());
        QByteArray line;
        // The address may arrive in pieces, so reading goes on until the line is complete. If the
        // daemon exits or stays silent for 5 s the loop ends, and with nothing read the check
        // below fails instead of hanging.
        while (!line.contains('\n') && daemon_->waitForReadyRead(5000))
            line += daemon_->readAllStandardOutput();
        address_ = QString::fromUtf8(line.trimmed());
        ASSERT_FALSE(address_.isEmpty());
        // This opens a connection of its own under a name, not the shared session bus. TearDown
        // must use the same name to drop it from Qt's list of connections.
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address_, QStringLiteral("test-bus")));
        ASSERT_TRUE(bus_->isConnected());
    }
    void TearDown() override {
        // Taken down in the reverse order of the start: recorders, then the test's connection,
        // then the daemon they all talk to. bus_ is released before the name is, so that no
        // reference here keeps the connection open.
        for (auto& r : recorders_) stop(r.get());
        if (bus_) {
            bus_.reset();
            QDBusConnection::disconnectFromBus(QStringLiteral("test-bus"));
        }
        stop(daemon_.get());
    }

    // Asks the bus afresh at each call, so it can be polled. Asking whether the name has an owner
    // does not start a service offered on demand, which lets a test check that such a server is
    // not running yet.
    bool serverOnBus() const {
        return bus_->interface()->isServiceRegistered(DesktopNotifier::kService).value();
    }
    // Shared by both ways of starting a recorder: the script, its log file, then the options.
    // offerRecorderOnDemand joins these with spaces into one command line, so nothing passed there
    // may contain a space; startRecorder passes them separately and has no such limit.
    QStringList recorderArguments(const QString& log, const QStringList& options) const {
        return QStringList{LINEKO_NOTIFICATION_RECORDER, log} + options;
    }
    // Starts a recorder that writes to `log`, and waits for it to own the name.
    QProcess* startRecorder(const QStringList& options = {}, const QString& log = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the recorder at the private bus. Without it the script would inherit the
        // desktop's address and try to serve the real session.
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start("/usr/bin/python3", recorderArguments(log.isEmpty() ? this->log() : log, options));
        EXPECT_TRUE(p->waitForStarted());
        // Stored before the wait below, so the process is stopped in TearDown even when it never
        // gets the name. The pointer returned is borrowed, and stays good as the vector grows
        // because the vector holds pointers, not processes.
        recorders_.push_back(std::move(p));
        // This sees that the name has an owner, not who owns it. While an older server still holds
        // the name, as with --replace, it is satisfied at once, so such a test must also wait for
        // something in the new recorder's log.
        EXPECT_EVENTUALLY_TRUE(serverOnBus(), 10000);
        return recorders_.back().get();
    }
    // A recorder the bus starts when the name is first called.
    void offerRecorderOnDemand(const QStringList& options) {
        // The recorder described here is started by the bus daemon and is not in recorders_, so
        // stop() does not reach it.
        QFile service(dir_.filePath("services/org.freedesktop.Notifications.service"));
        ASSERT_TRUE(service.open(QIODevice::WriteOnly));
        service.write(
            ("[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/usr/bin/python3 " +
             recorderArguments(log(), options).join(' ') + "\n")
                .toUtf8());
        service.close();
        // Makes the daemon read its services folder again, so the new file counts from here on.
        // The call blocks until the daemon has answered, and the check below turns a refusal into
        // a failure of the test.
        const QDBusMessage reload = bus_->call(
            QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "ReloadConfig"));
        ASSERT_NE(reload.type(), QDBusMessage::ErrorMessage) << qPrintable(reload.errorMessage());
    }

    QString log() const { return dir_.filePath("notifications.jsonl"); }
    // What the server got, in order: the Notify calls, or the calls of `method`.
    QList<QJsonObject> records(const QString& method = "Notify", const QString& log = {}) const {
        // Reads the whole log again at each call, so it can be polled while the server writes. A
        // file not there yet counts as no records. A line that does not parse becomes an empty
        // object, which no named method matches, so a half-written Notify is not counted until it
        // is whole. An empty `method` returns every entry.
        QList<QJsonObject> out;
        QFile f(log.isEmpty() ? this->log() : log);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (method.isEmpty() || o["method"].toString() == method) out << o;
        }
        return out;
    }
    QStringList methods(const QString& log = {}) const {
        QStringList out;
        for (const QJsonObject& o : records({}, log)) out << o["method"].toString();
        return out;
    }
    // Everything the notifier has sent by now has reached the server: the bus
    // delivers one connection's messages in order.
    void roundTrip() {
        // Lets work queued in the event loop be sent first. The blocking call then goes out on the
        // connection the notifier was built with, behind whatever that has sent. The call itself
        // does not turn the event loop, so signals from the server still need a qWait afterwards.
        QCoreApplication::processEvents();
        bus_->call(QDBusMessage::createMethodCall(DesktopNotifier::kService, DesktopNotifier::kPath,
                                                  DesktopNotifier::kService,
                                                  "GetServerInformation"));
    }
    // Drives the recorder through an interface of its own: "Dismiss" plays the user closing a
    // notification, "InvokeAction" a click. It returns once the server has replied, but the reply
    // is not looked at, and the signal it causes reaches the notifier only when the event loop
    // runs.
    void control(const QString& name, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            DesktopNotifier::kService, DesktopNotifier::kPath, "org.lineko.test.Recorder", name);
        m.setArguments(args);
        bus_->call(m);
    }

    // Declared first and so destroyed last: the folder with the socket, the configuration and the
    // logs goes after the objects that use it.
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> daemon_;
    // Owns the recorders started by startRecorder, for the whole test. Those that a test has
    // stopped stay here, and stopping them again does nothing.
    std::vector<std::unique_ptr<QProcess>> recorders_;
    std::unique_ptr<QDBusConnection> bus_;
    QString address_;
};

// ---- What a call shows, and when ----

TEST(NotificationForm, FollowsTheCallAndWhatTheServerCanDo) {
    const Call withNumber = call(1, kAna, true);
    const Call withheld = call(2, CallerData::withoutNumber(CallerAbsence::Private), true);
    // The first flag is whether the server offers actions, the second whether it reads markup.
    // Compare the expected forms: `bare` gets no actions, and only `markup` gets an escaped body.
    const ServerCapabilities plain{true, false}, markup{true, true}, bare{false, false};
    Call named = withNumber;
    named.marks.bookName = QStringLiteral("Ana <casa>");
    // Copied from `named`, so it carries an address book name as well as the caller's own. The
    // expected body is still the number alone: a blocked call shows neither name.
    Call blocked = named;
    blocked.marks.blocked = true;
    Call blockedWithheld = withheld;
    blockedWithheld.marks.blocked = true;
    struct Case {
        const char* what;
        Call call;
        bool ringing;
        ServerCapabilities caps;
        // In the rows below the order is summary and body, actions, urgency, expire timeout,
        // quiet. Urgency runs 0 low, 1 normal, 2 critical; a timeout of 0 means the notification
        // stays until closed, and -1 leaves the time to the server. So a ringing call is {2, 0}
        // and an ended one {1, -1}.
        NotificationForm form;
        bool callBack = true;  // the line can dial
    } const cases[] = {
        {"ringing",
         withNumber,
         true,
         plain,
         {{"Llamada Entrante", "8475550001\nANA & GÓMEZ"}, kRestoreAndCallBack, 2, 0}},
        {"ended",
         withNumber,
         false,
         plain,
         {{"Llamada Entrante", "8475550001\nANA & GÓMEZ"}, kRestoreAndCallBack, 1, -1}},
        {"a server that reads markup",
         withNumber,
         true,
         markup,
         {{"Llamada Entrante", "8475550001\nANA &amp; GÓMEZ"}, kRestoreAndCallBack, 2, 0}},
        {"no number to call back",
         withheld,
         true,
         plain,
         {{"Llamada Entrante", "Privado"}, kRestoreOnly, 2, 0}},
        {"a server without actions",
         withNumber,
         false,
         bare,
         {{"Llamada Entrante", "8475550001\nANA & GÓMEZ"}, {}, 1, -1}},
        {"a hostile name",
         call(3, kHostile, true),
         true,
         markup,
         {{"Llamada Entrante", kHostileEscaped}, kRestoreAndCallBack, 2, 0}},
        {"a line that cannot dial",
         withNumber,
         true,
         plain,
         {{"Llamada Entrante", "8475550001\nANA & GÓMEZ"}, kRestoreOnly, 2, 0},
         false},
        {"the address book's name first",
         named,
         true,
         markup,
         {{"Llamada Entrante", "8475550001\nAna &lt;casa&gt; (ANA &amp; GÓMEZ)"},
          kRestoreAndCallBack,
          2,
          0}},
        // Cut off: nothing to act on, nothing to hear, whether it still rings.
        {"blocked", blocked, true, markup, {{"Llamada Bloqueada", "8475550001"}, {}, 0, -1, true}},
        {"blocked, ended",
         blocked,
         false,
         plain,
         {{"Llamada Bloqueada", "8475550001"}, {}, 0, -1, true}},
        {"blocked withheld",
         blockedWithheld,
         true,
         plain,
         {{"Llamada Bloqueada", "Privado"}, {}, 0, -1, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A pure check of the function that composes a notification: no bus and no notifier object
        // are involved, so these cases run even where dbus-daemon is not installed.
        const NotificationForm form = notificationForm(c.call, c.ringing, c.caps, c.callBack);
        EXPECT_EQ(form.text.summary, c.form.text.summary);
        EXPECT_EQ(form.text.body, c.form.text.body);
        EXPECT_EQ(form.actions, c.form.actions);
        EXPECT_EQ(form.urgency, c.form.urgency);
        EXPECT_EQ(form.expireTimeout, c.form.expireTimeout);
        EXPECT_EQ(form.quiet, c.form.quiet);
    }
}

// Each case drives one call through its events; after each event the server
// has had that many Notify calls. Then every Notify is checked.
TEST_F(NotifierTest, TheFirstNotificationWaitsForTheReportOrTheSecondRingAndTheEndLeavesItListed) {
    // All but Dismissed are calls on the notifier. Dismissed acts on the server, and the notifier
    // learns of it by signal. NumberReported stands for the first half of a report, Reported for
    // the complete one.
    enum Event { Started, NumberReported, Reported, Rang, Ended, Dismissed };
    struct Step {
        Event event;
        // A running total since the case began, not the number this step adds. With no report by
        // the second ring it goes 0, 1, 1, 2, 3: the second ring, the report and the end each send
        // one, and the third ring sends none.
        int notifies;  // after the event
    };
    struct Sent {
        QString body;
        int urgency;
        int expire;
    };
    const CallerData none;
    struct Case {
        const char* what;
        bool reportFirst;  // the report came ahead of the ring
        std::vector<Step> steps;
        // The Notify calls expected, in order. Its length equals the total of the last step.
        std::vector<Sent> sent;
    } const cases[] = {
        {"report ahead of the ring",
         true,
         {{Started, 1}, {Rang, 1}, {Ended, 2}},
         {{"8475550001\nANA & GÓMEZ", 2, 0}, {"8475550001\nANA & GÓMEZ", 1, -1}}},
        {"report after the first ring",
         false,
         {{Started, 0}, {Reported, 1}, {Rang, 1}, {Ended, 2}},
         {{"8475550001\nANA & GÓMEZ", 2, 0}, {"8475550001\nANA & GÓMEZ", 1, -1}}},
        {"a report over two reads, the name a moment after the number",
         false,
         {{Started, 0}, {NumberReported, 0}, {Reported, 1}, {Rang, 1}, {Ended, 2}},
         {{"8475550001\nANA & GÓMEZ", 2, 0}, {"8475550001\nANA & GÓMEZ", 1, -1}}},
        {"no report by the second ring",
         false,
         {{Started, 0}, {Rang, 1}, {Rang, 1}, {Reported, 2}, {Ended, 3}},
         {{"NO Enviado", 2, 0},
          {"8475550001\nANA & GÓMEZ", 2, 0},
          {"8475550001\nANA & GÓMEZ", 1, -1}}},
        {"one ring and no report: shown as it ends",
         false,
         {{Started, 0}, {Ended, 1}},
         {{"NO Enviado", 1, -1}}},
        {"closed by the user while it rang",
         true,
         {{Started, 1}, {Dismissed, 1}, {Ended, 1}},
         {{"8475550001\nANA & GÓMEZ", 2, 0}}},
    };
    startRecorder();
    DesktopNotifier notifier(*bus_);
    // One recorder and one notifier serve all the cases. Waiting here keeps the question about
    // capabilities out of the counts: otherwise the first case might find its notification still
    // held back for the answer.
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts the counts from zero again. The new serial makes the next case a new call to the
        // notifier, not an update of the last one.
        QFile::remove(log());
        ++serial;
        // The steps change this one snapshot and pass it on whole, so rings and caller data build
        // up from event to event as they do in a real call.
        Call now = call(serial, c.reportFirst ? kAna : none, c.reportFirst);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.event);
            switch (step.event) {
                case Started:
                    notifier.callStarted(now);
                    break;
                case NumberReported:
                    now.caller = CallerData::ofNumber(kAna.number.text);
                    now.reported = true;
                    notifier.callReported(now);
                    break;
                case Reported:
                    now.caller = kAna;
                    now.reported = true;
                    notifier.callReported(now);
                    break;
                case Rang:
                    ++now.rings;
                    notifier.callRang(now);
                    break;
                case Ended:
                    notifier.callEnded(now);
                    break;
                case Dismissed:
                    // Closes the notification sent last in this case. The step after it expects
                    // the total to stay at 1: a notification the user closed does not come back
                    // when the call ends.
                    control("Dismiss", {uint(records().last()["id"].toInt())});
                    break;
            }
            // Each update goes out once the server has given the id; the first
            // one of a call once its report has been quiet for a moment.
            QTest::qWait(step.event == Reported ? DesktopNotifier::kReportSettleMs + 50 : 50);
            roundTrip();
            ASSERT_EQ(records().size(), step.notifies);
        }
        const QList<QJsonObject> r = records();
        // Stops the case on a mismatch, which keeps the index into c.sent below within range.
        ASSERT_EQ(r.size(), qsizetype(c.sent.size()));
        for (qsizetype i = 0; i < r.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r[i]["summary"].toString(), "Llamada Entrante");
            EXPECT_EQ(r[i]["app_name"].toString(), "Lineko");
            EXPECT_EQ(r[i]["app_icon"].toString(), "lineko");
            EXPECT_EQ(r[i]["desktop_entry"].toString(), QStringLiteral(LINEKO_APP_ID));
            EXPECT_EQ(r[i]["body"].toString(), c.sent[i].body);
            EXPECT_EQ(r[i]["urgency"].toInt(), c.sent[i].urgency);
            EXPECT_EQ(r[i]["expire_timeout"].toInt(), c.sent[i].expire);
            // The first Notify carries 0, a new notification; the later ones carry the id the
            // server gave to the first.
            EXPECT_EQ(r[i]["replaces_id"].toInt(), i == 0 ? 0 : r[0]["id"].toInt())
                << "one notification per call, updated in place";
        }
        EXPECT_EQ(records("CloseNotification").size(), 0) << "a call's notification is left listed";
    }
}

TEST_F(NotifierTest, AClickAsksForTheWindowAndDevolverLlamadaCallsBack) {
    startRecorder();
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    notifier.callStarted(call(1, kAna, true));
    notifier.callStarted(call(2, CallerData::withoutNumber(CallerAbsence::Private), true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 5000);
    const QList<QJsonObject> r = records();
    EXPECT_EQ(actionsOf(r[0]), kRestoreAndCallBack);
    EXPECT_EQ(actionsOf(r[1]), kRestoreOnly) << "no number, nothing to call back";
    // The log shows that the server received the calls, but its replies may not have been handled
    // yet. Until they are, the notifier cannot tell which call an id in a signal belongs to.
    QTest::qWait(50);  // the ids come back

    QSignalSpy restore(&notifier, &DesktopNotifier::restoreRequested);
    QSignalSpy callBack(&notifier, &DesktopNotifier::callBackRequested);
    const uint ana = uint(r[0]["id"].toInt()), withheld = uint(r[1]["id"].toInt());
    // Six clicks are sent and two may count. The call back on the first call gives its number, and
    // the click on the withheld one asks for the window. The other four use an unknown id, an
    // action that was not offered for that call, or an unknown action.
    control("InvokeAction", {ana, "devolver"});
    control("InvokeAction", {withheld, "default"});
    // Not ours, or not an action we offered.
    control("InvokeAction", {999u, "default"});
    control("InvokeAction", {999u, "devolver"});
    control("InvokeAction", {withheld, "devolver"});
    control("InvokeAction", {ana, "other"});
    ASSERT_EVENTUALLY_TRUE(callBack.count() >= 1 && restore.count() >= 1, 5000);
    // The condition above is met as soon as both wanted signals are in. This leaves time for
    // unwanted ones to arrive too, so that the exact counts below mean something.
    roundTrip();
    QTest::qWait(100);
    ASSERT_EQ(callBack.count(), 1);
    EXPECT_EQ(callBack.at(0).at(0).toString(), "8475550001");
    EXPECT_EQ(restore.count(), 1);
}

// A call cut off while its notification is up: the same notification, quiet now.
TEST_F(NotifierTest, ABlockedCallsNotificationIsReplacedByAQuietOne) {
    startRecorder();
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    Call ringing = call(1, kAna, true);
    notifier.callStarted(ringing);
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 5000);
    EXPECT_FALSE(records()[0]["suppress_sound"].toBool());
    QTest::qWait(50);  // the id comes back
    // Changes the marks alone and reports them through callMarked, with the call still ringing.
    // The id must have come back by now for the update to name the notification it replaces.
    ringing.marks.blocked = true;
    notifier.callMarked(ringing);
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 5000);
    const QJsonObject quiet = records()[1];
    EXPECT_EQ(quiet["replaces_id"].toInt(), records()[0]["id"].toInt());
    EXPECT_EQ(quiet["summary"].toString(), "Llamada Bloqueada");
    EXPECT_EQ(quiet["body"].toString(), "8475550001");
    EXPECT_EQ(quiet["urgency"].toInt(), 0);
    EXPECT_TRUE(quiet["suppress_sound"].toBool());
    EXPECT_TRUE(actionsOf(quiet).isEmpty());
    // Its end keeps it so.
    notifier.callEnded(ringing);
    // The end of an ordinary call raises a notification of urgency 1 called "Llamada Entrante".
    // For a blocked one the mark wins over the end: summary and urgency stay as they were.
    ASSERT_EVENTUALLY_TRUE(records().size() == 3, 5000);
    EXPECT_EQ(records()[2]["summary"].toString(), "Llamada Bloqueada");
    EXPECT_EQ(records()[2]["urgency"].toInt(), 0);
}

// Only a number made of dial digits gets "Devolver Llamada"; the body shows
// every number as it came.
TEST_F(NotifierTest, OnlyANumberOfDialDigitsCanBeCalledBack) {
    startRecorder();
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    // The semicolon, the letter and the equals sign are not dial digits, so this number is shown
    // without a call back button. The next one has only brackets, a space and a dash around its
    // digits, and these do not stand in the way.
    notifier.callReported(call(1, CallerData::ofNumber("5;S0=1"), true));
    notifier.callReported(call(2, CallerData::ofNumber("(555) 012-34"), true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 5000);
    const QList<QJsonObject> r = records();
    EXPECT_EQ(r[0]["body"].toString(), "5;S0=1");
    EXPECT_EQ(actionsOf(r[0]), kRestoreOnly);
    EXPECT_EQ(r[1]["body"].toString(), "(555) 012-34");
    EXPECT_EQ(actionsOf(r[1]), kRestoreAndCallBack);
}

TEST_F(NotifierTest, ASlowServerHoldsNothingUpAndTheUpdateWaitsForItsId) {
    startRecorder({"--delay-ms", "1500"});
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    QElapsedTimer t;
    t.start();
    // Four events, two Notify calls. The start has no report and shows nothing; the second ring
    // sends the first notification. Both reports then come while the server still owes its id, so
    // they wait, and the newer one takes the place of the older: "5550123" is never sent.
    notifier.callStarted(call(1, {}, false));
    notifier.callRang(call(1, {}, false, 2));
    notifier.callReported(call(1, CallerData::ofNumber("5550123", "x"), true, 2));
    notifier.callReported(call(1, kAna, true, 2));
    // The limit lies below the recorder's delay of 1500 ms, so even one blocking wait for a reply
    // would exceed it.
    EXPECT_LT(t.elapsed(), 1000) << "a Notify call waited for the server";
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 10000);
    // Gives a third, unwanted Notify time to show up before the exact count.
    QTest::qWait(300);
    const QList<QJsonObject> r = records();
    ASSERT_EQ(r.size(), 2) << "only the newest state goes out once the id is back";
    EXPECT_EQ(r[1]["replaces_id"].toInt(), r[0]["id"].toInt());
    EXPECT_EQ(r[1]["body"].toString(), "8475550001\nANA & GÓMEZ");
}

TEST_F(NotifierTest, AServerWithoutActionsGetsNone) {
    startRecorder({"--no-actions"});
    DesktopNotifier notifier(*bus_);
    ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    notifier.callStarted(call(1, kAna, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 5000);
    EXPECT_TRUE(records()[0]["actions"].toArray().isEmpty());
}

// ---- Markup, and servers that come, go and answer late ----

TEST_F(NotifierTest, AHostileNameIsShownAsItCame) {
    struct Case {
        const char* what;
        QStringList options;
        QString body;
    } const cases[] = {
        {"a server that reads markup", {"--markup"}, kHostileEscaped},
        {"a server that shows plain text", {}, kHostilePlain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A log for each case, since both run on the same bus and in the same folder. The name has
        // spaces in it, which is fine because startRecorder passes it as one argument.
        const QString log = dir_.filePath(QString::fromLatin1(c.what) + ".jsonl");
        QProcess* server = startRecorder(c.options, log);
        DesktopNotifier notifier(*bus_);
        // Sent without first waiting for the capabilities, so that the order of the server's log
        // shows whether the notifier held the call back until it had the answer.
        notifier.callStarted(call(1, kHostile, true));
        ASSERT_EVENTUALLY_TRUE(records("Notify", log).size() == 1, 5000);
        EXPECT_EQ(records("Notify", log)[0]["body"].toString(), c.body);
        EXPECT_EQ(methods(log).first(), "GetCapabilities") << "nothing before the capabilities";
        stop(server);
        // The name must be free before the next round. Otherwise the wait in startRecorder would
        // be satisfied by the old server, and the next notifier might talk to the wrong one.
        ASSERT_EVENTUALLY_TRUE(!serverOnBus(), 5000);
    }
}

TEST_F(NotifierTest, AServerThatComesLaterIsAskedWhenItComesAndShowsTheCallThatRings) {
    DesktopNotifier notifier(*bus_);
    QSignalSpy callBack(&notifier, &DesktopNotifier::callBackRequested);
    QSignalSpy restore(&notifier, &DesktopNotifier::restoreRequested);
    // No server: nothing is shown and nothing complains.
    notifier.callStarted(call(1, {}, false));
    notifier.callReported(call(1, kAna, true));
    notifier.callEnded(call(1, kAna, true));
    // Two calls pass while no server is there: the first has ended, this one still rings. When the
    // server comes it gets a single Notify, for this one; calls that are over are not shown
    // afterwards.
    notifier.callStarted(call(2, kHostile, true));
    QTest::qWait(300);
    EXPECT_FALSE(notifier.knowsCapabilities());
    EXPECT_EQ(callBack.count() + restore.count(), 0);

    // Asked as it comes; the call still ringing is shown, as this server reads it.
    startRecorder({"--markup"});
    EXPECT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 5000);
    EXPECT_EQ(methods().first(), "GetCapabilities");
    QJsonObject shown = records()[0];
    EXPECT_EQ(shown["replaces_id"].toInt(), 0);
    EXPECT_EQ(shown["body"].toString(), kHostileEscaped);
    EXPECT_EQ(actionsOf(shown), kRestoreAndCallBack);
    EXPECT_EQ(shown["urgency"].toInt(), 2);
    QTest::qWait(50);
    // With the id of the late notification back, the end updates it in place like that of any
    // other call.
    notifier.callEnded(call(2, kHostile, true));
    ASSERT_EVENTUALLY_TRUE(records().size() == 2, 5000);
    EXPECT_EQ(records()[1]["replaces_id"].toInt(), shown["id"].toInt());
    EXPECT_EQ(records()[1]["urgency"].toInt(), 1);
}

// As xfce4-notifyd and dunst are: the name has no owner until it is called.
TEST_F(NotifierTest, AServerStartedOnDemandIsAskedWhenACallComes) {
    DesktopNotifier notifier(*bus_);
    // The first question finds nothing to start.
    QTest::qWait(200);
    EXPECT_FALSE(notifier.knowsCapabilities());
    offerRecorderOnDemand({"--markup"});
    ASSERT_FALSE(serverOnBus());

    notifier.callStarted(call(1, kHostile, true));
    // The longer limit covers the start of the Python process by the bus, before it can answer at
    // all.
    ASSERT_EVENTUALLY_TRUE(records().size() == 1, 10000);
    EXPECT_EQ(methods().first(), "GetCapabilities");
    EXPECT_EQ(records()[0]["body"].toString(), kHostileEscaped);
    EXPECT_EQ(actionsOf(records()[0]), kRestoreAndCallBack);
}

TEST_F(NotifierTest, CapabilitiesLateOrNeverHoldTheFirstNotificationThenMarkupIsAssumed) {
    struct Case {
        const char* what;
        QStringList options;
    } const cases[] = {
        {"late", {"--caps-delay-ms", "2500"}},
        {"never", {"--caps-never"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString log = dir_.filePath(QString::fromLatin1(c.what) + ".jsonl");
        QProcess* server = startRecorder(c.options, log);
        DesktopNotifier notifier(*bus_);
        notifier.callStarted(call(1, kHostile, true));
        // The recorder still answers this call while it holds back its capabilities, so an empty
        // log here means that nothing was sent, not that it is on its way.
        roundTrip();
        EXPECT_EQ(records("Notify", log).size(), 0) << "sent before the capabilities";

        // After the wait it goes out as for a server that reads markup, with no
        // actions it may not have.
        ASSERT_EVENTUALLY_TRUE(records("Notify", log).size() == 1, 5000);
        QList<QJsonObject> r = records("Notify", log);
        EXPECT_EQ(r[0]["body"].toString(), kHostileEscaped);
        EXPECT_EQ(actionsOf(r[0]), QStringList());
        EXPECT_EQ(r[0]["urgency"].toInt(), 2);

        if (QLatin1String(c.what) == QLatin1String("late")) {
            // The answer puts it right: plain text, and "Devolver Llamada".
            ASSERT_EVENTUALLY_TRUE(records("Notify", log).size() == 2, 5000);
            EXPECT_TRUE(notifier.knowsCapabilities());
            r = records("Notify", log);
            EXPECT_EQ(r[1]["replaces_id"].toInt(), r[0]["id"].toInt());
            EXPECT_EQ(r[1]["body"].toString(), kHostilePlain);
            EXPECT_EQ(actionsOf(r[1]), kRestoreAndCallBack);
        } else {
            // Asked again for the next call, once the question has timed out.
            QTest::qWait(DesktopNotifier::kCapabilitiesTimeoutMs);
            notifier.callStarted(call(2, kHostile, true));
            ASSERT_EVENTUALLY_TRUE(records("Notify", log).size() == 2, 5000);
            // The second call is not shown on the old assumption straight away: a fresh question
            // goes out first, and its notification follows once that has gone unanswered for the
            // holding time.
            EXPECT_EQ(methods(log),
                      QStringList({"GetCapabilities", "Notify", "GetCapabilities", "Notify"}));
            EXPECT_EQ(records("Notify", log)[1]["body"].toString(), kHostileEscaped);
        }
        stop(server);
        ASSERT_EVENTUALLY_TRUE(!serverOnBus(), 5000);
    }
}

TEST_F(NotifierTest, ANewServerIsAskedAgainAndShowsTheCallThatRings) {
    struct Case {
        const char* what;
        // When true the old process is still running as the new one takes the name, so there need
        // be no moment without an owner. When false the test waits until the name is free.
        bool replace;  // taken over at once, or the old one gone first
    } const cases[] = {{"restarted", false}, {"replaced", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString first = dir_.filePath(QString::fromLatin1(c.what) + "-1.jsonl");
        const QString second = dir_.filePath(QString::fromLatin1(c.what) + "-2.jsonl");
        QProcess* old = startRecorder({}, first);
        DesktopNotifier notifier(*bus_);
        ASSERT_EVENTUALLY_TRUE(notifier.knowsCapabilities(), 5000);
        notifier.callStarted(call(1, kHostile, true));
        ASSERT_EVENTUALLY_TRUE(records("Notify", first).size() == 1, 5000);
        EXPECT_EQ(records("Notify", first)[0]["body"].toString(), kHostilePlain);
        QTest::qWait(50);  // its id comes back

        if (!c.replace) {
            stop(old);
            ASSERT_EVENTUALLY_TRUE(!serverOnBus(), 5000);
        }
        // Differs from the first server in both respects, markup and actions, so the notification
        // below can only look as expected if the new server's answer was used and not the
        // remembered one.
        QStringList options{"--markup", "--no-actions"};
        if (c.replace) options << "--replace";
        QProcess* now = startRecorder(options, second);
        // The ringing call on the new server, as its own notification, as it reads it.
        ASSERT_EVENTUALLY_TRUE(records("Notify", second).size() == 1, 5000);
        EXPECT_EQ(methods(second).first(), "GetCapabilities");
        QJsonObject shown = records("Notify", second)[0];
        EXPECT_EQ(shown["replaces_id"].toInt(), 0) << "an id of the old server";
        EXPECT_EQ(shown["body"].toString(), kHostileEscaped);
        EXPECT_EQ(actionsOf(shown), QStringList());
        EXPECT_EQ(shown["urgency"].toInt(), 2);

        QTest::qWait(50);
        notifier.callEnded(call(1, kHostile, true));
        ASSERT_EVENTUALLY_TRUE(records("Notify", second).size() == 2, 5000);
        EXPECT_EQ(records("Notify", second)[1]["replaces_id"].toInt(), shown["id"].toInt());
        EXPECT_EQ(records("Notify", second)[1]["urgency"].toInt(), 1);
        // The old server has had its one Notify from before the change; neither the repeat nor the
        // end went to it.
        EXPECT_EQ(records("Notify", first).size(), 1);
        stop(old);
        stop(now);
        ASSERT_EVENTUALLY_TRUE(!serverOnBus(), 5000);
    }
}

TEST(NotifierWithoutBus, NoSessionBusAtAllIsNoTrouble) {
    // Gives a connection object that was never connected, as in a session without a bus. The test
    // stands outside the fixture, so it needs no daemon and is not skipped without one.
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), "no-bus");
    ASSERT_FALSE(none.isConnected());
    DesktopNotifier notifier(none);
    notifier.callStarted(call(1, kAna, true));
    notifier.callEnded(call(1, kAna, true));
    // Lets the event loop turn, so that anything the notifier put off, such as a question to the
    // server or a held notification, also runs without a bus.
    QTest::qWait(50);
    EXPECT_FALSE(notifier.knowsCapabilities());
    QDBusConnection::disconnectFromBus("no-bus");
}

}  // namespace
