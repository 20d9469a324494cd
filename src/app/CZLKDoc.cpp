/*
 * Keeps the console's workspace document: which device list file is open, whether it has unsaved
 * changes, and the recent-file list kept in QSettings. New and Open both run through NewOrOpen,
 * which offers to save a modified workspace, unloads the registry and then lets Load read the file
 * and record the FileVersion it saw. Before saving over the workspace's file, that version is
 * compared with the disk, so a change made by another writer is never overwritten without asking.
 * The recent-file list is kept most recent first, one entry per absolute path, and is written back
 * to the settings keys File1 to File4 on every change.
 */
#include "app/CZLKDoc.h"

#include "engine/DeviceListFile.h"
#include "engine/DeviceRegistry.h"
#include "log/LogManager.h"
#include "ui/UserPrompts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace zlk {
namespace {

constexpr const char* kRecentGroup = "Recent File List";

// Sets the wait cursor for the object's lifetime and restores it on every way out of the scope,
// early returns included.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Converts to the local 8-bit file-name encoding, so non-ASCII paths reach the engine's
// std::string interface in the form the operating system expects.
std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Why writing `path` is likely to fail, for the detail of the saving error.
QString SaveFailureReason(const QString& path) {
    QFileInfo info(path);
    // A file that does not exist yet is checked through the folder it would be created in.
    const QString target = info.exists() ? path : info.absolutePath();
    // errno is read straight after access fails, so strerror describes that failure and no later
    // one.
    if (::access(LocalPath(target).c_str(), W_OK) != 0) {
        return target + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    // Writing looks possible, so the cause lies elsewhere and only the log can tell.
    return QObject::tr("The log file holds the details.");
}

QString OpeningError(const QString& path) {
    return path + QStringLiteral("\r\n\r\nAn error occurred while opening file.\r\nRemove "
                                 "read-only attribute from file and try to open again.");
}

QString SavingError(const QString& path) {
    return path + QStringLiteral("\r\n\r\nAn error occurred while saving file.\r\nRemove "
                                 "read-only attribute from file and try to save again.");
}

} // namespace

CZLKDoc::CZLKDoc(DeviceRegistry& registry, UserPrompts& prompts, QWidget* window)
    : QObject(window), registry_(registry), prompts_(prompts), window_(window) {
    ReadRecentFiles();
}

const QString& CZLKDoc::FileFilter() {
    static const QString filter = QStringLiteral("JT-Tavrel Configuration Files (*.zlk)");
    return filter;
}

QString CZLKDoc::Title() const {
    // completeBaseName drops only the last suffix: "/data/office.v2.zlk" gives "office.v2". The
    // name is capped at 256 characters.
    QString name = QFileInfo(path_).completeBaseName().left(256);
    if (name.isEmpty()) {
        name = QString::fromLatin1(kUntitled);
    }
    return QStringLiteral("JT-Tavrel Configuration Console - [") + name +
           (modified_ ? QStringLiteral(" *]") : QStringLiteral("]"));
}

void CZLKDoc::SetWorkspaceModified(bool modified) {
    modified_ = modified;
    // Emitted even when the flag does not change, so the title is refreshed after every open and
    // save.
    emit titleChanged(Title());
}

bool CZLKDoc::NewOrOpen(const QString& path) {
    // Cancel or a failed save returns before anything is touched: the devices stay loaded and the
    // path is unchanged.
    if (modified_) {
        switch (prompts_.AskYesNoCancel(window_, QStringLiteral("Save changes to ") + path_ +
                                                     QStringLiteral("?"))) {
        case UserPrompts::Answer::Yes:
            if (!SaveWorkspace()) {
                return false;
            }
            break;
        case UserPrompts::Answer::Cancel:
            return false;
        case UserPrompts::Answer::No:
            break;
        }
    }
    bool result = true;
    {
        WaitCursor wait;
        // Path and seen version are reset before the unload, so a failed Load leaves an Untitled
        // workspace with no recorded version.
        path_ = QString::fromLatin1(kUntitled);
        seen_ = {};
        registry_.Unload();
        emit unloaded();
        if (!path.isEmpty()) {
            result = Load(path);
        }
    }
    // Runs after a failed Load too, so a file that could not be opened leaves an unmodified
    // Untitled workspace.
    SetWorkspaceModified(false);
    return result;
}

bool CZLKDoc::Load(const QString& path) {
    emit loadStarted();
    // A file that holds no device list is refused here too, never opened as an empty
    // workspace that the next save would write over.
    const LoadResult loaded = LoadFromFile(registry_, LocalPath(path));
    // Emitted before any error box, so views resume sorting whatever the outcome.
    emit loadFinished();
    if (!loaded) {
        prompts_.Show(window_, OpeningError(path), UserPrompts::Icon::Error,
                      QString::fromStdString(loaded.message));
        return false;
    }
    // Path and version change only after a successful load.
    path_ = path;
    seen_ = loaded.version;
    return true;
}

bool CZLKDoc::OpenAndRemember(const QString& path) {
    if (!NewOrOpen(path)) {
        return false;
    }
    if (!path.isEmpty()) {
        AddRecentFile(path);
    }
    return true;
}

bool CZLKDoc::OpenWithDialog() {
    const QString path = prompts_.OpenFileName(
        window_, {tr("Open"), {FileFilter(), tr("All Files (*)")}, QStringLiteral("zlk"), {}});
    // An empty path means the dialog was cancelled, and nothing is opened.
    return !path.isEmpty() && OpenAndRemember(path);
}

bool CZLKDoc::WriteTo(const QString& path) {
    WaitCursor wait;
    return SaveToFile(registry_, LocalPath(path), nullptr, &seen_);
}

bool CZLKDoc::ConfirmOverwriteOfChangedFile() {
    // If the file is unchanged since it was read or written, the save goes ahead without a
    // question.
    if (!ChangedOnDisk(LocalPath(path_), seen_)) {
        return true;
    }
    Log("SaveWorkspace. Changed on disk since it was read: %s.", LocalPath(path_).c_str());
    return prompts_.AskYesNo(
        window_,
        path_ + tr("\r\n\r\nThe file has been changed on disk since it was opened or last saved "
                   "(by another console or by zlkctl).\r\nDo you want to overwrite it?"),
        UserPrompts::Icon::Warning);
}

bool CZLKDoc::SaveWorkspace() {
    if (path_.isEmpty() || IsUntitled()) {
        return SaveWorkspaceAs();
    }
    // If the user declines the overwrite, the modified flag stays set and the changes are still
    // offered for saving later.
    if (!ConfirmOverwriteOfChangedFile()) {
        return false;
    }
    // On failure the workspace stays modified and keeps its path.
    if (!WriteTo(path_)) {
        prompts_.Show(window_, SavingError(path_), UserPrompts::Icon::Error,
                      SaveFailureReason(path_));
        return false;
    }
    SetWorkspaceModified(false);
    return true;
}

bool CZLKDoc::SaveWorkspaceAs() {
    const QString path =
        prompts_.SaveFileName(window_, {tr("Save As"), {FileFilter()}, QStringLiteral("zlk"), {}});
    if (path.isEmpty()) {
        return false;
    }
    if (!WriteTo(path)) {
        prompts_.Show(window_, SavingError(path), UserPrompts::Icon::Error,
                      SaveFailureReason(path));
        return false;
    }
    // The workspace adopts the new path only after the write succeeded.
    path_ = path;
    AddRecentFile(path);
    SetWorkspaceModified(false);
    return true;
}

void CZLKDoc::AddRecentFile(const QString& path) {
    // Stored as an absolute path, so "a.zlk" and "./a.zlk" count as one entry.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Example: with [A,B,C,D], adding C gives [C,A,B,D]; adding E then gives [E,C,A,B,D], trimmed
    // to [E,C,A,B].
    recent_.removeAll(absolute);
    recent_.prepend(absolute);
    while (recent_.size() > kRecentFiles) {
        recent_.removeLast();
    }
    WriteRecentFiles();
    emit recentFilesChanged();
}

void CZLKDoc::ReadRecentFiles() {
    QSettings settings;
    settings.beginGroup(kRecentGroup);
    // Reads keys File1 to File4 and skips empty and repeated entries, so the list can hold fewer
    // than four paths.
    for (int i = 1; i <= kRecentFiles; ++i) {
        QString path = settings.value(QStringLiteral("File%1").arg(i)).toString();
        if (!path.isEmpty() && !recent_.contains(path)) {
            recent_.append(path);
        }
    }
}

void CZLKDoc::WriteRecentFiles() const {
    QSettings settings;
    settings.beginGroup(kRecentGroup);
    for (int i = 1; i <= kRecentFiles; ++i) {
        const QString key = QStringLiteral("File%1").arg(i);
        if (i <= recent_.size()) {
            settings.setValue(key, recent_[i - 1]);
        } else {
            // Keys beyond the list's size are removed, so a shorter list leaves no stale entries
            // to be read back at the next start.
            settings.remove(key);
        }
    }
}

} // namespace zlk
