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

}  // namespace lineko::testing
