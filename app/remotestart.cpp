/*
 * Reads the settings text and the chosen port's entry, and keeps or removes the MQTT password
 * given on one input line. The command goes in strict order: settings, login key, input line,
 * store, then a local event loop that waits for the store's signal. A step that fails returns
 * before the next, so no password is asked for without a host, and the store is not touched
 * without a line.
 */
#include "app/remotestart.h"

#include <termios.h>
#include <unistd.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <optional>
#include <string>

#include "remote/mqttpassword.h"
#include "remote/remotesettings.h"
#include "settings/inifile.h"
#include "settings/linesettings.h"

namespace lineko {

QByteArray settingsFileText() {
    QFile file(settingsFilePath());
    // A file that can't be opened reads the same as an empty one.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

QString chosenPortEntry(const QByteArray& iniText, const QString& iniPath) {
    const QString port = lineSettingsFromIni(iniText).PUERTOMODEM.trimmed();
    if (port.isEmpty()) return {};
    return portDevice(IniFile(iniPath), port);
}

namespace {

// One line, its line end dropped; nothing at the end of the input.
std::optional<std::string> readLine(std::FILE* in) {
    // "abc\r\n" gives "abc", and a last line without a line end still counts. A bare "\n" gives an
    // empty string, not nullopt: the caller removes the password on the first and gives up on the
    // second.
    std::string line;
    int c = 0;
    while ((c = std::fgetc(in)) != EOF && c != '\n') line.push_back(char(c));
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Echo off on a terminal while the line is typed, back as it was after.
class NoEcho {
public:
    explicit NoEcho(int fd) : fd_(fd) {
        // Piped input has no echo to switch off; active_ then stays false and the destructor
        // changes nothing.
        if (!isatty(fd_) || tcgetattr(fd_, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also discards what was typed but not yet read, so keys pressed before the
        // question don't end up in the password.
        active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~NoEcho() {
        if (active_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    }
    NoEcho(const NoEcho&) = delete;
    NoEcho& operator=(const NoEcho&) = delete;

private:
    int fd_;
    termios saved_{};
    bool active_ = false;
};

void wipe(std::string& text) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeros as writes
    // nobody reads. It must come before clear(), after which size() is 0.
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

}  // namespace

int runMqttPasswordCommand(const QString& folder, std::FILE* in, std::FILE* out, std::FILE* err) {
    using remote::MqttPasswordStore;
    QFile ini(QDir(folder).filePath(QString::fromLatin1(kSettingsFileName)));
    const QByteArray text = ini.open(QIODevice::ReadOnly) ? ini.readAll() : QByteArray();
    const remote::MqttSettings settings = remote::readMqttSettings(text);
    if (!settings.enabled()) {
        std::fprintf(err, "lineko: no [MQTT] Host in %s: nothing to keep a password for\n",
                     qPrintable(QDir(folder).filePath(QString::fromLatin1(kSettingsFileName))));
        return 2;
    }
    const QString key = MqttPasswordStore::keyFor(settings);

    // Declared outside the block so that it outlives NoEcho: echo is back before any later message
    // or any wait for the store.
    std::optional<std::string> line;
    {
        const bool terminal = isatty(fileno(in));
        if (terminal) {
            std::fprintf(err, "MQTT password for %s: ", qPrintable(key));
            std::fflush(err);
        }
        const NoEcho quiet(fileno(in));
        line = readLine(in);
        // The user's Enter was not echoed, so the line is ended here.
        if (terminal) std::fputc('\n', err);
    }
    if (!line) {
        std::fprintf(err, "lineko: no password given\n");
        return 1;
    }

    MqttPasswordStore store(folder);
    QEventLoop loop;
    bool ok = false;
    MqttPasswordStore::Where where = MqttPasswordStore::Where::None;
    QObject::connect(&store, &MqttPasswordStore::writeDone, &loop,
                     [&](bool done, MqttPasswordStore::Where at) {
                         ok = done;
                         where = at;
                         loop.quit();
                     });
    // A removal leaves `where` at None, which picks the "no password kept" message at the end.
    QObject::connect(&store, &MqttPasswordStore::removeDone, &loop, [&] {
        ok = true;
        loop.quit();
    });
    if (line->empty()) {
        store.remove(key);
    } else {
        QString password = QString::fromUtf8(line->data(), qsizetype(line->size()));
        // The bytes are cleared as soon as the QString holds its own converted copy.
        wipe(*line);
        store.write(key, password);
        password.fill(QChar(0));
    }
    loop.exec();
    if (!ok) {
        std::fprintf(err, "lineko: the password for %s could not be kept\n", qPrintable(key));
        return 1;
    }
    if (where == MqttPasswordStore::Where::Keyring)
        std::fprintf(out, "lineko: the password for %s is in the keyring\n", qPrintable(key));
    else if (where == MqttPasswordStore::Where::File)
        std::fprintf(out, "lineko: the password for %s is in %s\n", qPrintable(key),
                     qPrintable(store.filePath()));
    else
        std::fprintf(out, "lineko: no password kept for %s\n", qPrintable(key));
    return 0;
}

}  // namespace lineko
