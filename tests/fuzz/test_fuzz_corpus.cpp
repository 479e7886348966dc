// The seed corpora and every input a fuzz run ever broke, through the fuzz
// targets' checks in the ordinary build.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>

#include "tests/fuzz/fuzzchecks.h"

namespace {

using Check = std::function<std::string(QByteArrayView)>;

// Every file in the target's seed corpus and in its regression fixtures.
void checkEveryInput(const char* target, const Check& check) {
    const QString folders[] = {
        QStringLiteral(LINEKO_FUZZ_CORPUS_DIR "/") + QLatin1String(target),
        QStringLiteral(LINEKO_TEST_DATA_DIR "/fuzz/") + QLatin1String(target),
    };
    int inputs = 0;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
            if (name.endsWith(QLatin1String(".md"))) continue;
            QFile f(dir.filePath(name));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << qPrintable(f.fileName());
            const QByteArray input = f.readAll();
            EXPECT_EQ(check(input), std::string()) << qPrintable(f.fileName());
            ++inputs;
        }
    }
    EXPECT_GT(inputs, 0) << "no inputs for " << target;
}

TEST(FuzzCorpus, pollLine) { checkEveryInput("modemline", lineko::fuzz::checkModemLine); }

TEST(FuzzCorpus, PortSettings) { checkEveryInput("portsettings", lineko::fuzz::checkPortSettings); }

TEST(FuzzCorpus, CallerId) { checkEveryInput("callerid", lineko::fuzz::checkCallerId); }

TEST(FuzzCorpus, IniFile) { checkEveryInput("inifile", lineko::fuzz::checkIniFile); }

TEST(FuzzCorpus, VCard) { checkEveryInput("vcard", lineko::fuzz::checkVCard); }
TEST(FuzzCorpus, NcidLines) { checkEveryInput("ncidlines", lineko::fuzz::checkNcidLines); }

}  // namespace
