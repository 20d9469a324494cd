#pragma once

#include "files/UploadFile.h"
#include "ui/CBaseListView.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class QFileSystemWatcher;
class QStandardItemModel;

namespace zlk {

class ConsoleActions;

// The upload files pane: the files to send to devices (legible configuration files and
// firmware images), with their version, type and product, and a check box each. The rows'
// paths persist in "FilesView" ("File%d", "FilesCount", in row order; check marks are not
// kept) beside the list layout.
//
// A legible row remembers the size and modification time its file had when it was last
// classified, and a file watcher marks it when the file changes: the enabling rules read the
// remembered outcome unless the watcher saw a change; collecting the files for a command
// always compares size and time, and re-reads a file only when they changed.
// The view never shows a message: whoever collects the checked files reports the rows that
// were dropped. GUI thread only.
class CFilesView : public CBaseListView {
    Q_OBJECT
public:
    explicit CFilesView(ConsoleActions& actions, QWidget* parent = nullptr);
    ~CFilesView() override;
    Q_DISABLE_COPY_MOVE(CFilesView)

    static constexpr const char* kSettingsGroup = "FilesView";

    enum Column : int { PathColumn = 0, VersionColumn, KindColumn, ProductColumn };

    // Reads the persisted layout and the saved list; once, after the view is made. Saved files
    // that no longer classify, and a path already listed, are left out.
    void InitialUpdate();

    // Appends an unchecked row for a classified file and re-sorts.
    void AddFile(const QString& path, const UploadFileInfo& info);
    // The row showing the same file (same canonical path; case matters), or -1.
    [[nodiscard]] int RowOfFile(const QString& path) const;
    [[nodiscard]] int RowCount() const;
    [[nodiscard]] QString PathAt(int row) const;
    [[nodiscard]] bool CheckedAt(int row) const;
    void SetChecked(int row, bool checked);
    void SetAllChecked(bool checked);

    // The checked, still valid legible configuration files in row order. Rows whose legible
    // file no longer classifies are removed and their paths put in `dropped`; a row whose
    // version line changed shows the new one.
    QStringList CheckedConfigFiles(QStringList* dropped);
    // Whether CheckedConfigFiles would give at least one file, without changing any row (an
    // invalid row simply does not count); re-reads only files whose size or time changed.
    [[nodiscard]] bool HasCheckedConfigFile();

    struct Firmware {
        QString path;
        std::uint32_t packedVersion = 0;
    };
    // The first checked firmware image in row order.
    [[nodiscard]] std::optional<Firmware> CheckedFirmware() const;

    // The selected rows' paths, in row order.
    [[nodiscard]] QStringList SelectedPaths() const;
    void RemoveSelected();
    // The single selected row's path when it is a valid legible configuration file now.
    [[nodiscard]] QString EditablePath();

signals:
    // Rows were added, removed, checked or unchecked.
    void filesChanged();
    // The context menu is about to open: its items take the commands' states now.
    void contextMenuOpening();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class Validity { Valid, Invalid };
    // Re-classifies a legible row when its file's size or time changed; updates the version
    // cells when the version line changed. `trustWatcher`: no stat unless the watcher saw the
    // file change.
    Validity Revalidate(int row, bool trustWatcher);
    void FileChanged(const QString& path);
    void SortNow();
    void SaveFiles() const;
    void RestoreFiles();

    ConsoleActions& actions_;
    QStandardItemModel* model_ = nullptr;
    QFileSystemWatcher* watcher_ = nullptr;
};

} // namespace zlk
