#include "settings/SettingsStore.h"

#include "log/LogManager.h"
#include "settings/FolderAccess.h"
#include "settings/StandardFolders.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace zlk {
namespace {

constexpr char kRequestTimeout[] = "RequestTimeout";
constexpr char kPingTimeout[] = "PingTimeout";
constexpr char kIgnoreInvalidCN[] = "IgnoreInvalidCN";
constexpr char kIgnoreInvalidDate[] = "IgnoreInvalidDate";
constexpr char kIgnoreInvalidName[] = "IgnoreInvalidName";
constexpr char kBackupFolder[] = "BackupFolder";
constexpr char kSmtpHost[] = "SmtpHost";
constexpr char kSmtpPort[] = "SmtpPort";
constexpr char kRecipients[] = "Recipients";
constexpr char kSender[] = "Sender";
constexpr char kCheckAuth[] = "CheckAuth";
constexpr char kSmtpUser[] = "SmtpUser";
constexpr char kSmtpPass[] = "SmtpPass";
constexpr char kSecurityType[] = "SecurityType";
constexpr char kUnsuccessfullPolls[] = "UnsuccessfullPolls";

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;

// The store opened on its group. A fresh object each time, so a value written by another
// process since the last call is seen.
class Store {
public:
    Store()
        : settings_(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                    kSettingsApplication) {
        settings_.beginGroup(kSettingsGroup);
    }

    // A 32-bit integer: a value that is not a number gives the default, as a value of the wrong
    // type does in a typed store. Values above INT_MAX are kept as their 32-bit pattern.
    int Int(const char* key, int fallback) const {
        QVariant value = settings_.value(key);
        if (!value.isValid()) {
            return fallback;
        }
        bool ok = false;
        int number = value.toInt(&ok);
        if (ok) {
            return number;
        }
        unsigned pattern = value.toUInt(&ok);
        return ok ? static_cast<int>(pattern) : fallback;
    }

    [[nodiscard]] std::string Text(const char* key) const {
        return settings_.value(key).toString().toStdString();
    }

    void SetInt(const char* key, int value) { settings_.setValue(key, value); }
    void SetText(const char* key, const std::string& value) {
        settings_.setValue(key, QString::fromStdString(value));
    }

    // Writes the file, keeping it owner-only from its first byte on: the file is made (or
    // narrowed) 0600 before the store replaces it, and the replacement keeps that mode.
    bool Sync() {
        std::string path = settings_.fileName().toStdString();
        PrepareOwnerOnlyFile(path);
        settings_.sync();
        ::chmod(path.c_str(), kOwnerOnly);
        if (settings_.status() != QSettings::NoError) {
            Log("WriteSettings. Cannot write the settings file: %s.", path.c_str());
            return false;
        }
        return true;
    }

private:
    static void PrepareOwnerOnlyFile(const std::string& path) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kOwnerOnly);
        if (fd >= 0) {
            ::fchmod(fd, kOwnerOnly);
            ::close(fd);
        }
    }

    QSettings settings_;
};

bool IsRelative(const std::string& folder) {
    return folder.empty() || folder.front() != '/';
}

// An unusable backup folder is replaced by the default one, or emptied when that cannot be
// made; the operations that need the folder check it again and report.
std::string UsableBackupFolder(const std::string& stored) {
    if (stored.empty() || IsRelative(stored) || !IsFolderAccessible(stored)) {
        return PrepareDefaultBackupFolder().value_or(std::string());
    }
    // Device folders are the backup folder immediately followed by the device name.
    return stored.back() == '/' ? stored : stored + '/';
}

} // namespace

AppSettings ReadSettings() {
    Store store;
    AppSettings s;
    s.requestTimeout = store.Int(kRequestTimeout, 60);
    s.pingTimeout = store.Int(kPingTimeout, 30);
    int ignoreCN = store.Int(kIgnoreInvalidCN, 1);
    int ignoreDate = store.Int(kIgnoreInvalidDate, 1);
    int ignoreName = store.Int(kIgnoreInvalidName, 1);
    s.ignoreUnknownAuthority = ignoreCN != 0;
    s.ignoreInvalidDate = ignoreDate != 0;
    s.ignoreInvalidName = ignoreName != 0;
    s.backupFolder = UsableBackupFolder(store.Text(kBackupFolder));
    Log("ReadSettings. RT:%d, PT: %d, UCN:%d, ID: %d, IN:%d, BF: %s", s.requestTimeout,
        s.pingTimeout, ignoreCN, ignoreDate, ignoreName, s.backupFolder.c_str());
    s.requestTimeout = CorrectRequestTimeout(s.requestTimeout);
    s.pingTimeout = CorrectPingTimeout(s.pingTimeout);

    s.smtpHost = store.Text(kSmtpHost);
    s.smtpPort = store.Int(kSmtpPort, 25);
    s.recipients = SplitRecipients(store.Text(kRecipients));
    for (const std::string& recipient : s.recipients) {
        Log("Insert: %s", recipient.c_str());
    }
    s.sender = store.Text(kSender);
    s.checkAuth = store.Int(kCheckAuth, 0) != 0;
    s.smtpUser = store.Text(kSmtpUser);
    s.smtpPass = store.Text(kSmtpPass);
    s.smtpPort = CorrectSmtpPort(s.smtpPort);
    s.unsuccessfulPolls = store.Int(kUnsuccessfullPolls, 3);
    s.securityType = CorrectSecurityType(store.Int(kSecurityType, 0));
    s.unsuccessfulPolls = CorrectUnsuccessfulPolls(s.unsuccessfulPolls);
    // A hand-edited value that no front end would store: kept as it is (nothing is lost, and
    // the settings dialog names it on OK), but said, since the mail client refuses it.
    if (const std::string problem = FirstMailSettingProblem(s); !problem.empty()) {
        Log("ReadSettings. %s.", problem.c_str());
    }
    return s;
}

bool WriteSettings(const AppSettings& s) {
    Store store;
    store.SetInt(kRequestTimeout, s.requestTimeout);
    store.SetInt(kPingTimeout, s.pingTimeout);
    store.SetInt(kIgnoreInvalidCN, s.ignoreUnknownAuthority ? 1 : 0);
    store.SetInt(kIgnoreInvalidDate, s.ignoreInvalidDate ? 1 : 0);
    store.SetInt(kIgnoreInvalidName, s.ignoreInvalidName ? 1 : 0);
    store.SetText(kBackupFolder, s.backupFolder);
    Log("WriteSettings. RT:%d, PT: %d, UCN:%d, ID: %d, IN:%d, BF: %s", s.requestTimeout,
        s.pingTimeout, s.ignoreUnknownAuthority ? 1 : 0, s.ignoreInvalidDate ? 1 : 0,
        s.ignoreInvalidName ? 1 : 0, s.backupFolder.c_str());
    store.SetText(kSmtpHost, s.smtpHost);
    store.SetInt(kSmtpPort, s.smtpPort);
    store.SetText(kRecipients, JoinRecipients(s.recipients));
    store.SetText(kSender, s.sender);
    store.SetInt(kCheckAuth, s.checkAuth ? 1 : 0);
    store.SetText(kSmtpUser, s.smtpUser);
    store.SetText(kSmtpPass, s.smtpPass);
    store.SetInt(kSecurityType, s.securityType);
    store.SetInt(kUnsuccessfullPolls, s.unsuccessfulPolls);
    return store.Sync();
}

std::string SettingsFilePath() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, kSettingsOrganization,
                       kSettingsApplication);
    return settings.fileName().toStdString();
}

AppSettings SettingsStore::Read() {
    AppSettings settings = ReadSettings();
    read_ = true;
    return settings;
}

bool SettingsStore::Write(const AppSettings& settings) {
    return WriteSettings(settings);
}

bool SettingsStore::WriteIfRead(const AppSettings& settings) const {
    return read_ && WriteSettings(settings);
}

} // namespace zlk
