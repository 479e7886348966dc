// lineko-modemsim: a Hayes modem on a pseudo-terminal, for demos and for tests
// that run the real program against it.

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "tools/modemsim/modemcontrol.h"
#include "tools/modemsim/modemsim.h"

using lineko::CallerInfo;
using lineko::CallerReportStyle;
using lineko::ModemControl;
using lineko::ModemSim;

namespace {

// The read end, [0], is watched by a socket notifier in main; the write end, [1], belongs to the
// signal handler. They are at file scope because a handler is given nothing but the signal's
// number.
int signalPipe[2] = {-1, -1};

// A handler can interrupt the program at any instruction, so it may call only async-signal-safe
// functions. write() is one and QCoreApplication::quit() is not, which is why the handler only
// leaves a byte for the event loop to find.
void onSignal(int) {
    const char byte = 1;
    // Nothing to be done if the pipe is full: a quit is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// The pipe is made before the handlers are installed, since a signal could arrive at once and
// onSignal writes to it. False means that the pipe could not be made, and then no handler has been
// set.
bool watchSignals() {
    if (::pipe(signalPipe) != 0) return false;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Lets a system call that a signal interrupts resume where the system allows it, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // a closed stdout must not kill us before the link is gone
    return true;
}

void printLine(const QString& text) {
    fputs(text.toLocal8Bit().constData(), stdout);
    fputc('\n', stdout);
    // Standard output is fully buffered when it is a pipe, so without the flush a program waiting
    // for the path or for a reply would wait on text still held here.
    fflush(stdout);
}

// Makes bytes fit for one line of the log: printable ASCII stays, the rest is escaped. "AT", a
// carriage return and the byte 0x10 come out as AT\r\x10. A backslash is doubled, so a real one
// followed by an r cannot be taken for a carriage return.
QString readable(const QByteArray& bytes) {
    QString out;
    for (const char c : bytes) {
        // Where char is signed, the byte 0xF1 would be -15; as unsigned it is 241 and is written
        // \xf1.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            out += QStringLiteral("\\r");
        } else if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c == '\\') {
            out += QStringLiteral("\\\\");
        } else if (u >= 0x20 && u < 0x7f) {
            out += QLatin1Char(c);
        } else {
            // Two digits with a leading zero, so 7 gives \x07 and the end of each escape is plain.
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// The log goes to stderr because stdout carries the path line and the control replies, which
// another program may be reading line by line.
void logLine(const QString& text) {
    fprintf(stderr, "%s %s\n",
            qPrintable(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"))),
            qPrintable(text));
}

// Replaces a stale link from an earlier run, but never a file of another kind.
bool makeLink(const QString& link, const QString& target, QString* error) {
    const QFileInfo info(link);
    // The link test has to come before exists(), which follows links: a stale link to a pty that
    // is gone does not "exist" for it, and symlink() would then fail on the name.
    if (info.isSymLink()) {
        ::unlink(QFile::encodeName(link).constData());
    } else if (info.exists()) {
        *error = QStringLiteral("%1 exists and is not a symbolic link").arg(link);
        return false;
    }
    // symlink() never overwrites, so if another process takes the name after the checks above,
    // this fails and the reason goes into error.
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) !=
        0) {
        *error = QStringLiteral("%1: %2").arg(link, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    return true;
}

// Only our own link: another run may have taken the name over meanwhile.
void removeLink(const QString& link, const QString& target) {
    const QFileInfo info(link);
    // symLinkTarget() gives an absolute path, so the target is made absolute before the two are
    // compared. If our port was /dev/pts/5 and the link now names /dev/pts/7, it is left in place.
    if (info.isSymLink() && info.symLinkTarget() == QFileInfo(target).absoluteFilePath()) {
        ::unlink(QFile::encodeName(link).constData());
    }
}

// The text of --help up to the control commands. It ends in a colon because main appends
// ModemControl::help() to it, so anything added here belongs before that last paragraph.
const char* const kDescription =
    "A Hayes-compatible modem on a pseudo-terminal.\n"
    "\n"
    "Prints the path of the port (the pty slave) on one line of standard output\n"
    "and plays a modem on it: echo, ATE ATV ATQ ATZ AT&F ATSn=v ATSn? AT#CID AT+VCID\n"
    "ATD(T|P) ATH ATH1 ATA ATI ATL ATM ATX, ERROR for the rest, several commands on\n"
    "one line; ATH1 and ATA pick a ringing call up, ATH0 cuts its caller off. ATZ\n"
    "and AT&F forget every setting; ATZ takes 250 ms, hears nothing meanwhile, then\n"
    "says OK. Incoming calls ring with a caller report when caller\n"
    "id is on (#CID or +VCID not 0; with --modem is101 only +VCID, and #CID is an\n"
    "ERROR). Dials get the chosen outcome after --dial-delay. Scheduled calls\n"
    "(--call-every) take the configured callers in turn; the demo's are a number\n"
    "with a name, a second number and a withheld one (--caller P).\n"
    "\n"
    "Report style: comma-separated words, defaults first:\n"
    "  spaced | compact | none           \"NMBR = 5550123\", \"NMBR=5550123\", no report\n"
    "  between-rings | before-ring | with-ring\n"
    "                                    a burst of its own between the first two rings,\n"
    "                                    or in the first ring's burst, before or after it\n"
    "  no-line-end                       no \"\\r\\n\" before the first line\n"
    "  number-only                       no DATE and TIME lines\n"
    "  hex | sdmf                        in caller id mode 2 (#CID=2, +VCID=2) one line\n"
    "                                    of hex digits: the MDMF or SDMF message\n"
    "Dial outcomes: ok (OK after a dial ending in \";\", NO CARRIER after a data dial),\n"
    "busy, nodialtone, nocarrier, noanswer.\n"
    "\n"
    "It ends on SIGTERM, SIGINT or SIGHUP, on \"quit\" or end of input with\n"
    "--stdin-control, and when the process of --exit-with-parent is gone; the link\n"
    "of --link is removed then. Bytes sent while no program has the port open wait\n"
    "in the pty until one opens it.\n"
    "\n"
    "With --stdin-control, standard input takes one command a line and each gets\n"
    "one line of reply, \"ok ...\" or \"error ...\", after the path line:\n";

}  // namespace

// Sets up in a fixed order: options are checked first, so that a bad one ends the program with 1
// before any port or link exists; then come the signals, the port, its link, the path line, the
// call schedule and standard input. After that the event loop does all the work, and every later
// end goes through quit(), so that the link is removed below exec().
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lineko-modemsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LINEKO_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(kDescription) + ModemControl::help());
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption linkOption(
        QStringLiteral("link"),
        QStringLiteral("Make PATH a symbolic link to the port, removed at the end. A link left "
                       "behind by an earlier run is replaced; any other file is refused."),
        QStringLiteral("PATH"));
    // Defaults are given as text, so an option left out goes through the same parsing and range
    // checks below as one that was typed.
    const QCommandLineOption callEveryOption(
        QStringLiteral("call-every"),
        QStringLiteral("A call every SECONDS, or at random every MIN-MAX seconds (\"30-60\"); 0 = "
                       "never (default)."),
        QStringLiteral("SECONDS"), QStringLiteral("0"));
    const QCommandLineOption familyOption(
        QStringLiteral("modem"),
        QStringLiteral("rockwell (#CID and +VCID, default) or is101 (+VCID only, ERROR to #CID)."),
        QStringLiteral("FAMILY"), QStringLiteral("rockwell"));
    const QCommandLineOption ringsOption(QStringLiteral("rings"),
                                         QStringLiteral("Rings per call (default 4)."),
                                         QStringLiteral("N"), QStringLiteral("4"));
    const QCommandLineOption ringIntervalOption(
        QStringLiteral("ring-interval"),
        QStringLiteral("Milliseconds between rings (default 5000)."), QStringLiteral("MS"),
        QStringLiteral("5000"));
    const QCommandLineOption callerOption(
        QStringLiteral("caller"),
        QStringLiteral("The caller's number (default 5550123; \"P\" withheld, \"O\" unavailable). "
                       "Repeat it for callers that take turns."),
        QStringLiteral("NUMBER"));
    const QCommandLineOption nameOption(
        QStringLiteral("name"),
        QStringLiteral("The name of the caller given at the same place (default none), sent as "
                       "Latin-1."),
        QStringLiteral("NAME"));
    const QCommandLineOption reportOption(QStringLiteral("report"),
                                          QStringLiteral("Caller report style (default spaced)."),
                                          QStringLiteral("STYLE"), QStringLiteral("spaced"));
    const QCommandLineOption stampOption(
        QStringLiteral("stamp"),
        QStringLiteral("Fixed DATE and TIME for the report, MMDDhhmm (default: the clock)."),
        QStringLiteral("MMDDhhmm"));
    const QCommandLineOption outcomeOption(
        QStringLiteral("dial-outcome"),
        QStringLiteral("ok|busy|nodialtone|nocarrier|noanswer (default ok)."),
        QStringLiteral("OUTCOME"), QStringLiteral("ok"));
    const QCommandLineOption dialDelayOption(
        QStringLiteral("dial-delay"),
        QStringLiteral("Milliseconds before a dial's result (default 1000)."), QStringLiteral("MS"),
        QStringLiteral("1000"));
    const QCommandLineOption paceOption(
        QStringLiteral("pace"),
        QStringLiteral("How the modem's output reaches the line: \"lines\" (one line per write, "
                       "a few ms apart, as a USB modem sends its packets), a speed in bits per "
                       "second (\"9600\": byte by byte, as on a serial wire) or \"off\" "
                       "(each write whole, the default)."),
        QStringLiteral("lines|BAUD|off"), QStringLiteral("off"));
    const QCommandLineOption stdinOption(
        QStringLiteral("stdin-control"),
        QStringLiteral("Take commands on standard input; end when it closes."));
    const QCommandLineOption parentOption(QStringLiteral("exit-with-parent"),
                                          QStringLiteral("End when process PID is gone."),
                                          QStringLiteral("PID"));
    const QCommandLineOption verboseOption(
        QStringLiteral("verbose"),
        QStringLiteral("Log on stderr the bytes received and sent, and each call."));
    parser.addOptions({linkOption, callEveryOption, familyOption, ringsOption, ringIntervalOption,
                       callerOption, nameOption, reportOption, stampOption, outcomeOption,
                       dialDelayOption, paceOption, stdinOption, parentOption, verboseOption});
    // Ends the program by itself for --help, --version and options it does not know, so the code
    // below sees only a command line that could be parsed.
    parser.process(app);

    // Returns the exit code, so that a check can report and leave main in one statement. The
    // message goes to stderr, where a reader waiting for the path on stdout will not take it for
    // one.
    const auto fail = [](const QString& why) {
        fprintf(stderr, "lineko-modemsim: %s\n", qPrintable(why));
        return 1;
    };

    ModemSim sim;

    // Checked here with the other options but used only after the path line has been printed, when
    // the schedule may start.
    const auto every = lineko::parseCallEvery(parser.value(callEveryOption));
    if (!every) return fail(QStringLiteral("--call-every takes SECONDS or MIN-MAX"));
    const auto family = lineko::parseModemFamily(parser.value(familyOption));
    if (!family) return fail(QStringLiteral("--modem takes rockwell or is101"));
    sim.setFamily(*family);
    bool ok = false;
    const int rings = parser.value(ringsOption).toInt(&ok);
    if (!ok || rings < 1) return fail(QStringLiteral("--rings takes a number from 1"));
    sim.setRings(rings);
    const int ringInterval = parser.value(ringIntervalOption).toInt(&ok);
    if (!ok || ringInterval < 1) return fail(QStringLiteral("--ring-interval takes milliseconds"));
    sim.setRingInterval(ringInterval);
    const int dialDelay = parser.value(dialDelayOption).toInt(&ok);
    // toInt() gives 0 for text that is no number, and 0 is a valid delay here, so only ok tells
    // "0" from "abc".
    if (!ok || dialDelay < 0) return fail(QStringLiteral("--dial-delay takes milliseconds"));
    sim.setDialDelay(dialDelay);
    const auto outcome = lineko::parseDialOutcome(parser.value(outcomeOption));
    if (!outcome) return fail(QStringLiteral("unknown --dial-outcome"));
    sim.setDialOutcome(*outcome);
    const auto pacing = lineko::Pacing::parse(parser.value(paceOption));
    if (!pacing)
        return fail(QStringLiteral("--pace takes lines, a speed from 50 to 4000000, or off"));
    sim.setPacing(*pacing);
    const auto style = CallerReportStyle::parse(parser.value(reportOption));
    if (!style) return fail(QStringLiteral("unknown --report style"));
    sim.setReportStyle(*style);
    // The stamp has no year, so one is put in front: "02291430" is read as 200002291430 and
    // accepted, while "02301430" is no date and is refused. Without the option no report time is
    // set.
    if (parser.isSet(stampOption)) {
        // A leap year, so that 0229 is a date too.
        const QDateTime when = QDateTime::fromString(
            QStringLiteral("2000") + parser.value(stampOption), QStringLiteral("yyyyMMddhhmm"));
        if (!when.isValid()) return fail(QStringLiteral("--stamp takes MMDDhhmm"));
        sim.setReportTime(when);
    }

    const QStringList numbers = parser.values(callerOption);
    const QStringList names = parser.values(nameOption);
    QList<CallerInfo> callers;
    // Numbers and names are paired by position: two --caller and one --name give a first caller
    // with a name and a second without. The loop runs at least once, so with no --caller there is
    // still one caller, who keeps the number CallerInfo starts with and takes the first name, if
    // any. Names beyond the last caller are not used.
    for (qsizetype i = 0; i < std::max(numbers.size(), qsizetype(1)); ++i) {
        CallerInfo caller;
        if (i < numbers.size()) caller.number = numbers[i].toLatin1();
        if (i < names.size()) caller.name = names[i].toLatin1();
        callers << caller;
    }
    sim.setCallers(callers);

    qint64 parentPid = 0;
    if (parser.isSet(parentOption)) {
        parentPid = parser.value(parentOption).toLongLong(&ok);
        // Zero and negative values must not get through: kill(), used below to look for the
        // parent, takes them as process groups and not as one process.
        if (!ok || parentPid <= 0) return fail(QStringLiteral("--exit-with-parent takes a PID"));
    }

    // Before the port and the link are made, so that a signal during the rest of the setup does
    // not kill the program and leave the link behind. Its byte waits in the pipe until the event
    // loop starts, and then ends it.
    if (!watchSignals()) return fail(QStringLiteral("cannot watch signals"));
    if (!sim.open()) return fail(sim.errorString());

    const QString link = parser.value(linkOption);
    if (!link.isEmpty()) {
        QString error;
        // The port has to be open by now, since the link points at its slave path.
        if (!makeLink(link, sim.slavePath(), &error)) return fail(error);
    }

    // An unplugged device takes its link along; plugged back, the link names the
    // new pty, as udev's by-id links do.
    if (!link.isEmpty()) {
        // removeLink deletes only a link that names the path it is given, so slavePath() must
        // still be the old pty's when unplugged is emitted.
        QObject::connect(&sim, &ModemSim::unplugged,
                         [&sim, link] { removeLink(link, sim.slavePath()); });
        QObject::connect(&sim, &ModemSim::plugged, [link](const QString& path) {
            QString error;
            // Unlike at the start, a link that cannot be made is only logged here, and the modem
            // goes on running without it.
            if (!makeLink(link, path, &error)) logLine(QStringLiteral("plug: ") + error);
        });
    }

    // Brings the signal out of the handler and into the event loop, where calling quit() is
    // allowed. The byte is never read, since the first one already ends the run.
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app,
                     [] { QCoreApplication::quit(); });

    // The signals are connected only when asked for, so without --verbose no log text is built at
    // all.
    if (parser.isSet(verboseOption)) {
        QObject::connect(&sim, &ModemSim::bytesReceived, [](const QByteArray& bytes) {
            logLine(QStringLiteral("<- ") + readable(bytes));
        });
        QObject::connect(&sim, &ModemSim::bytesSent, [](const QByteArray& bytes) {
            logLine(QStringLiteral("-> ") + readable(bytes));
        });
        QObject::connect(&sim, &ModemSim::callStarted, [](const CallerInfo& caller) {
            logLine(QStringLiteral("call from ") + readable(caller.number));
        });
        QObject::connect(&sim, &ModemSim::callEnded, [] { logLine(QStringLiteral("call ended")); });
    }

    QTimer parentWatch;
    if (parentPid > 0) {
        QObject::connect(&parentWatch, &QTimer::timeout, [parentPid] {
            // Signal 0 sends nothing and only asks whether the process exists. The errno matters:
            // ESRCH means it is gone, while EPERM means it is there but belongs to another user,
            // and that must not end the run.
            if (::kill(pid_t(parentPid), 0) != 0 && errno == ESRCH) QCoreApplication::quit();
        });
        // Looks twice a second, so the end of the parent is noticed within about half a second.
        parentWatch.start(500);
    }

    // The path line goes out before any control reply.
    printLine(sim.slavePath());
    // Only now: the first scheduled call must find the link in place.
    sim.setCallSchedule(every->first, every->second);

    ModemControl control(sim);
    // Holds a line that has only partly arrived from one read to the next. The lambda below takes
    // it by reference, as it does control and stdinNotifier, so all three are declared outside the
    // if and live until exec() has returned.
    QByteArray input;
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    if (parser.isSet(stdinOption)) {
        stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, [&] {
            char buffer[4096];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            // A signal interrupted the read before anything came; the notifier fires again if
            // there is input.
            if (n < 0 && errno == EINTR) return;
            // Zero is the end of input and a negative count any other error; both end the program.
            if (n <= 0) {
                // A closed input stays readable, so the notifier would go on firing until the loop
                // has ended.
                stdinNotifier->setEnabled(false);
                QCoreApplication::quit();
                return;
            }
            input.append(buffer, int(n));
            qsizetype end;
            // A read can stop anywhere in a line. After "qu" nothing is run, and the "it" and
            // newline of the next read complete "quit". One read may also bring several lines,
            // which are run in order, and what follows the last newline stays in input.
            while ((end = input.indexOf('\n')) >= 0) {
                QString line = QString::fromLocal8Bit(input.left(end));
                // Takes the newline away too; left in, it would be found again as an empty line.
                input.remove(0, end + 1);
                // Accepts lines that end in "\r\n" as well.
                if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
                const ModemControl::Reply reply = control.execute(line);
                if (!reply.text.isEmpty()) printLine(reply.text);
                // The reply is printed before this test, so whoever sent the quit still gets an
                // answer. Lines behind it in the same read are not run.
                if (reply.quit) {
                    stdinNotifier->setEnabled(false);
                    QCoreApplication::quit();
                    return;
                }
            }
        });
    }

    const int code = app.exec();
    // A signal, the end of input, a quit command and a vanished parent all arrive here, because
    // each only stops the loop. The path is asked for again, since the port may have been plugged
    // back under another one since the start.
    if (!link.isEmpty()) removeLink(link, sim.slavePath());
    return code;
}
