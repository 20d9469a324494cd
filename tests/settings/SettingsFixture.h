#pragma once

#include "log/LogManager.h"
#include "settings/SettingsStore.h"
#include "support/TempDir.h"

#include <QSettings>
#include <QStandardPaths>
#include <filesystem>
#include <gtest/gtest.h>

namespace zlk::test {

// A clean store, a clean documents folder and a log whose text the test can read.
class SettingsFixture : public ::testing::Test {
protected:
    SettingsFixture() {
        std::filesystem::remove_all(DocumentsFolder());
        std::filesystem::remove(SettingsFilePath());
        log_ = std::make_unique<LogManager>(logDir / "zlk.log");
        InstallLogManager(log_.get());
    }
    ~SettingsFixture() override { InstallLogManager(nullptr); }

    static std::string DocumentsFolder() {
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    }
    static std::string DefaultBackupFolder() {
        return DocumentsFolder() + "/Norvane Technologies/JT-Tavrel Configuration Console/Backup/";
    }

    // Puts raw values into the store as another program (or an older version) left them.
    static void Store(const QString& key, const QVariant& value) {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                           kSettingsApplication);
        settings.setValue(QString(kSettingsGroup) + "/" + key, value);
    }
    static QVariant Stored(const QString& key) {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                           kSettingsApplication);
        return settings.value(QString(kSettingsGroup) + "/" + key);
    }

    // Everything logged so far, stamps included.
    [[nodiscard]] std::string LogText() const { return ReadFile(logDir / "zlk00.log"); }

    TempDir logDir;

private:
    std::unique_ptr<LogManager> log_;
};

} // namespace zlk::test
