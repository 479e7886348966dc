// `lineko --mqtt-password` and the chosen port's entry, on a scratch folder
// without a keyring (no session bus): the password goes to "mqtt.secret".

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdio>
#include <memory>

#include "app/remotestart.h"
#include "tests/support/tempfolder.h"

namespace {

using lineko::testing::InTempFolder;

// Lets a std::tmpfile() stream close itself, which also deletes the file, however the function
// holding it is left.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Gives all that was written to the stream. The flush and rewind must come first: C allows reading
// after writing on one stream only with such a step between, and reading has to begin at the first
// byte.
QByteArray contents(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    QByteArray bytes;
    char buffer[256];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, qsizetype(n));
    return bytes;
}

class MqttPasswordCommand : public InTempFolder {
protected:
    void SetUp() override {
        InTempFolder::SetUp();
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    void writeIni(const QByteArray& text) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
    }
    // Runs the command with `input` on its standard input.
    int run(const QByteArray& input) {
        File in(std::tmpfile());
        std::fwrite(input.constData(), 1, size_t(input.size()), in.get());
        // Writing left the position at the end; without this the command would find no input at
        // all.
        std::rewind(in.get());
        File out(std::tmpfile());
        File err(std::tmpfile());
        const int status =
            lineko::runMqttPasswordCommand(dir_.path(), in.get(), out.get(), err.get());
        // Both streams are joined, so a check that the password is not told covers output and
        // errors alike.
        said = contents(out.get()) + contents(err.get());
        return status;
    }
    // The marker tells a missing file from an empty one, which would read as empty bytes.
    QByteArray secret() const {
        QFile f(path(QStringLiteral("mqtt.secret")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }
    QByteArray said;
};

TEST_F(MqttPasswordCommand, StoresTheLineOwnerOnlyAndSaysWhereButNeverWhat) {
    const QByteArray ini = "[MQTT]\nHost=broker.lan\nUser=casa\n";
    writeIni(ini);
    // The line end "\r\n" is not part of the password, and one "\n" is stored after it. Blanks and
    // shell characters stay as typed.
    ASSERT_EQ(run("pa*ss word;$(x)\r\n"), 0) << said.toStdString();
    EXPECT_EQ(secret(), "pa*ss word;$(x)\n");
    struct stat st {};
    ASSERT_EQ(::stat(qPrintable(path(QStringLiteral("mqtt.secret"))), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for the rest.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(said.contains("mqtt.secret")) << said.toStdString();
    EXPECT_FALSE(said.contains("pa*ss")) << said.toStdString();
    // The settings file is left as it was.
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), ini);

    // A new one replaces it; an empty line removes it.
    ASSERT_EQ(run("other\n"), 0);
    EXPECT_EQ(secret(), "other\n");
    ASSERT_EQ(run("\n"), 0);
    EXPECT_EQ(secret(), "<absent>");
}

TEST_F(MqttPasswordCommand, RefusesWithoutABrokerOrWithoutALine) {
    writeIni("[IDConfig]\nPort=Com1\n");
    // The status tells the two refusals apart: 2 without a broker in the settings, 1 without a
    // line to read.
    EXPECT_EQ(run("secret\n"), 2);
    EXPECT_EQ(secret(), "<absent>");
    writeIni("[MQTT]\nHost=broker.lan\n");
    // Empty input ends before any line, unlike "\n", an empty line, which removes the stored
    // password with status 0.
    EXPECT_EQ(run(""), 1);
    EXPECT_EQ(secret(), "<absent>");
}

TEST_F(MqttPasswordCommand, TheChosenPortsEntry) {
    const QByteArray ini =
        "[IDConfig]\nPort=Com2\n[Ports]\nCom1=/dev/ttyUSB0\nCom2=ncid://10.0.0.2:3334\n";
    writeIni(ini);
    // "Port=Com2" picks the key of that name, not the first entry of "Ports".
    EXPECT_EQ(lineko::chosenPortEntry(ini, path()), QStringLiteral("ncid://10.0.0.2:3334"));
    EXPECT_EQ(lineko::chosenPortEntry("[IDConfig]\nPort=Com3\n", path()), QString());
}

}  // namespace
