// The MQTT password: in the keyring where one runs (gnome-keyring on a bus of
// the test's own), else in "mqtt.secret", never in "Lineko.INI".
//
// Built twice: LINEKO_KEYRING_RUNS 1 with gnome-keyring on the bus, 0 with a bus
// and no keyring on it. The keyring library keeps the first bus it meets for
// the whole process, so each case needs a process of its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "remote/mqttpassword.h"
#include "tests/remote/privatekeyring.h"
#include "tests/support/qtprinters.h"

using namespace lineko::remote;
using Where = MqttPasswordStore::Where;

namespace {

struct Answer {
    QString password;
    Where where = Where::None;
};

Answer readFrom(MqttPasswordStore& store, const QString& key) {
    QSignalSpy spy(&store, &MqttPasswordStore::readDone);
    store.read(key);
    if (!spy.wait(10000)) return {QStringLiteral("<no answer>"), Where::None};
    EXPECT_EQ(spy[0][0].toString(), key);
    return {spy[0][1].toString(), spy[0][2].value<Where>()};
}

std::pair<bool, Where> writeTo(MqttPasswordStore& store, const QString& key,
                               const QString& password) {
    QSignalSpy spy(&store, &MqttPasswordStore::writeDone);
    store.write(key, password);
    if (!spy.wait(10000)) return {false, Where::None};
    return {spy[0][0].toBool(), spy[0][1].value<Where>()};
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<none>");
}

class PasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        QString error;
        ASSERT_TRUE(lineko::remote::testing::sharedSessionBus(LINEKO_KEYRING_RUNS, &error))
            << qPrintable(error);
        QFile ini(folder.filePath("Lineko.INI"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(kIni);
    }
    const QByteArray kIni = "[MQTT]\nHost=broker.lan\nUser=casa\n";
    QTemporaryDir folder;
    // Each test its own entry: the keyring is the process's.
    const QString key = QStringLiteral("mqtt:casa@") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST(SecretFile, IsMadeForItsOwnerOnlyFromTheStartWhateverTheUmask) {
    QTemporaryDir folder;
    const QString path = folder.filePath("mqtt.secret");
    // A file the user once made readable by all is replaced, not loosened further.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("old\n");
    old.close();
    ::chmod(QFile::encodeName(path).constData(), 0644);

    const mode_t before = ::umask(0);  // the mode must come from the creation alone
    QString error;
    const bool written =
        MqttPasswordStore::writeSecretFile(path, QStringLiteral("pässwörd"), &error);
    ::umask(before);
    ASSERT_TRUE(written) << qPrintable(error);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    EXPECT_EQ(bytesOf(path), QByteArray("p\xC3\xA4sswörd\n"));
    EXPECT_EQ(MqttPasswordStore::readSecretFile(path), QStringLiteral("pässwörd"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"mqtt.secret"})
        << "no temporary file left behind";
}

TEST(SecretFile, ReadsAFileWrittenByHand) {
    QTemporaryDir folder;
    const QString path = folder.filePath("mqtt.secret");
    EXPECT_EQ(MqttPasswordStore::readSecretFile(path), std::nullopt);
    for (const auto& [bytes, password] : {std::pair<QByteArray, QString>{"s3cret\n", "s3cret"},
                                          {"s3cret\r\n", "s3cret"},
                                          {"s3cret", "s3cret"},
                                          {" two words \n\n", " two words \n"},
                                          {"", ""}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        EXPECT_EQ(MqttPasswordStore::readSecretFile(path), password) << bytes.constData();
    }
}

TEST_F(PasswordTest, GoesWhereItCanAndNeverIntoTheSettingsFile) {
    MqttPasswordStore store(folder.path());
    EXPECT_TRUE(store.keyringUsable()) << "a bus is there";
    EXPECT_EQ(readFrom(store, key).where, Where::None);

    const auto [ok, where] = writeTo(store, key, QStringLiteral("s3cret"));
    ASSERT_TRUE(ok);
    const Answer read = readFrom(store, key);
    EXPECT_EQ(read.password, QStringLiteral("s3cret"));
#if LINEKO_KEYRING_RUNS
    EXPECT_EQ(where, Where::Keyring);
    EXPECT_EQ(read.where, Where::Keyring);
    EXPECT_FALSE(QFile::exists(store.filePath())) << "not in a file as well";
    // Another broker's login is another entry.
    EXPECT_EQ(readFrom(store, key + QStringLiteral(".other")).where, Where::None);
#else
    EXPECT_EQ(where, Where::File);
    EXPECT_EQ(read.where, Where::File);
    EXPECT_EQ(modeOf(store.filePath()), mode_t(0600));
#endif
    EXPECT_EQ(bytesOf(folder.filePath("Lineko.INI")), kIni);

    QSignalSpy removed(&store, &MqttPasswordStore::removeDone);
    store.remove(key);
    ASSERT_TRUE(removed.wait(10000));
    EXPECT_EQ(readFrom(store, key).where, Where::None);
    EXPECT_FALSE(QFile::exists(store.filePath()));
}

TEST_F(PasswordTest, AFileBesideTheSettingsIsReadWhenTheKeyringHasNothing) {
    MqttPasswordStore store(folder.path());
    ASSERT_TRUE(MqttPasswordStore::writeSecretFile(store.filePath(), "from-file", nullptr));
    const Answer read = readFrom(store, key);
    EXPECT_EQ(read.password, QStringLiteral("from-file"));
    EXPECT_EQ(read.where, Where::File);

#if LINEKO_KEYRING_RUNS
    // Written again, it moves to the keyring and leaves the file.
    ASSERT_EQ(writeTo(store, key, "to-keyring"), std::make_pair(true, Where::Keyring));
    EXPECT_FALSE(QFile::exists(store.filePath()));
    EXPECT_EQ(readFrom(store, key).password, QStringLiteral("to-keyring"));
#endif

    // Told to keep to the file, it does.
    store.setKeyringAllowed(false);
    ASSERT_EQ(writeTo(store, key, "file-only"), std::make_pair(true, Where::File));
    EXPECT_EQ(readFrom(store, key).where, Where::File);
}

}  // namespace
