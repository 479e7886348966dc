#pragma once

// A fresh temporary folder that is the current directory while a test runs: the
// program keeps "Lineko.INI" in the folder it runs in.

#include <gtest/gtest.h>

#include <QDir>
#include <QString>
#include <QTemporaryDir>

namespace lineko::testing {

class InTempFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    QString path(const QString& name = QStringLiteral("Lineko.INI")) const {
        return dir_.filePath(name);
    }

    QTemporaryDir dir_;
    QString previous_;
};

// Another folder as the current directory for as long as it lives, for a folder
// that must be made first (a small disk mounted over it).
class CurrentFolder {
public:
    explicit CurrentFolder(const QString& folder) : previous_(QDir::currentPath()) {
        QDir::setCurrent(folder);
    }
    ~CurrentFolder() { QDir::setCurrent(previous_); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

private:
    QString previous_;
};

}  // namespace lineko::testing
