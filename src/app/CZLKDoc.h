#pragma once

#include "sectionfile/FileVersion.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace zlk {

class DeviceRegistry;
class UserPrompts;

// The workspace document: the path of the device list file the console shows ("Untitled"
// until one is opened or saved), the modified flag, the window title made from both, and the
// recent-file list (4 entries, settings group "Recent File List"). Every way of opening goes
// through NewOrOpen, so a modified workspace is always offered for saving before its devices
// are unloaded.
//
// Questions, errors and file dialogs go through `prompts`, owned by `window`. The registry,
// the prompts and the window must outlive the document. GUI thread only.
class CZLKDoc : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kUntitled = "Untitled";
    static constexpr int kRecentFiles = 4;

    CZLKDoc(DeviceRegistry& registry, UserPrompts& prompts, QWidget* window);

    // Offers to save a modified workspace, unloads every device and loads `path` (empty: New).
    // False when the user cancelled, the save failed, or the file could not be opened (the
    // workspace is then "Untitled" and unmodified).
    bool NewOrOpen(const QString& path);
    // NewOrOpen(path), and on success the path goes to the top of the recent-file list: Open,
    // drop, the recent-file list and a second instance's hand-over.
    bool OpenAndRemember(const QString& path);
    // Save to the workspace's path, or Save As for an untitled workspace.
    bool SaveWorkspace();
    // Asks for a path, saves there and makes it the workspace's path.
    bool SaveWorkspaceAs();
    // The Open command: asks for a file, then OpenAndRemember.
    bool OpenWithDialog();

    void SetWorkspaceModified(bool modified);
    [[nodiscard]] bool IsModified() const { return modified_; }
    [[nodiscard]] const QString& Path() const { return path_; }
    [[nodiscard]] bool IsUntitled() const { return path_ == kUntitled; }
    // "JT-Tavrel Configuration Console - [office *]"
    [[nodiscard]] QString Title() const;
    [[nodiscard]] const QStringList& RecentFiles() const { return recent_; }
    void AddRecentFile(const QString& path);

    // "JT-Tavrel Configuration Files (*.zlk)"
    static const QString& FileFilter();

signals:
    void titleChanged(const QString&); // the new title
    void recentFilesChanged();
    // The devices are gone (Unload): views drop their rows, the log pane is cleared.
    void unloaded();
    // Loading a file starts / ends: views may hold back sorting in between.
    void loadStarted();
    void loadFinished();

private:
    bool Load(const QString& path);
    bool WriteTo(const QString& path);
    bool ConfirmOverwriteOfChangedFile();
    void ReadRecentFiles();
    void WriteRecentFiles() const;

    DeviceRegistry& registry_;
    UserPrompts& prompts_;
    QWidget* window_;
    QString path_ = QString::fromLatin1(kUntitled);
    bool modified_ = false;
    // The file as this document last read or wrote it, to notice a save by someone else.
    FileVersion seen_;
    QStringList recent_;
};

} // namespace zlk
