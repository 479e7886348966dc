#pragma once

// The MQTT password, kept out of "Lineko.INI": in the desktop's keyring through
// QtKeychain where one runs, otherwise in a file of its own beside Lineko.INI,
// "mqtt.secret", that only its owner may read. The file is created with those
// permissions (never changed after the fact) and replaced whole on each write.
// Nothing here logs the password.
//
// The keyring is asked only when the session has a D-Bus bus: without one a
// keyring library would start a bus of its own that outlives the program.

#include <QObject>
#include <QString>
#include <optional>

#include "remote/remotesettings.h"

namespace lineko::remote {

class MqttPasswordStore : public QObject {
    Q_OBJECT
public:
    enum class Where { None, Keyring, File };
    Q_ENUM(Where)

    static constexpr char kFileName[] = "mqtt.secret";
    static constexpr char kService[] = "Lineko";

    // `folder` is the folder of "Lineko.INI".
    explicit MqttPasswordStore(QString folder, QObject* parent = nullptr);

    // The keyring's entry for a broker login: "mqtt:USER@HOST".
    static QString keyFor(const MqttSettings& settings);
    QString filePath() const;
    // False: the file alone, even where a keyring runs.
    void setKeyringAllowed(bool allowed) { keyringAllowed_ = allowed; }
    bool keyringUsable() const;

    // Each answers with its signal, from the event loop. read(): the keyring's
    // password when it holds one, else the file's, else none (an empty text).
    void read(const QString& key);
    // The keyring when it takes it (the file is then removed, so that the
    // password is not left in two places), else the file.
    void write(const QString& key, const QString& password);
    void remove(const QString& key);

    // The file itself: written with mode 0600 from its creation, renamed over
    // the old one; read with one line end at its end dropped.
    static bool writeSecretFile(const QString& path, const QString& password, QString* error);
    static std::optional<QString> readSecretFile(const QString& path);

signals:
    void readDone(const QString& key, const QString& password,
                  lineko::remote::MqttPasswordStore::Where where);
    void writeDone(bool ok, lineko::remote::MqttPasswordStore::Where where);
    void removeDone();

private:
    void readFile(const QString& key);
    void writeFile(const QString& password);

    QString folder_;
    bool keyringAllowed_ = true;
};

}  // namespace lineko::remote
