/*
 * Keeps the files to upload in a four-column QStandardItemModel whose first cell per row holds the
 * path, its check box and the classification data under the roles below. AddFile appends a
 * classified row and resorts; InitialUpdate restores the list from settings and the destructor
 * saves it. Legible config files are watched: FileChanged flags their rows stale, and Revalidate
 * reclassifies a row only when it is flagged or its size or time differs from the stored stamp.
 * The query methods read or prune the rows for the commands triggered through actions.
 */
#include "ui/CFilesView.h"

#include "ui/CommandMenu.h"
#include "ui/ConsoleActions.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QKeyEvent>
#include <QMenu>
#include <QSettings>
#include <QStandardItemModel>
#include <algorithm>

namespace zlk {
namespace {

// Item data of a row's first cell.
enum Role : int {
    // KindRole holds the UploadFileKind as an int and PackedRole the packed version as a qint64,
    // both set by AddFile.
    KindRole = Qt::UserRole + 1,
    PackedRole,
    SizeRole,  // the file's size when it was last classified
    MtimeRole, // its modification time then, in ms since the epoch
    ValidRole, // the outcome of that classification
    StaleRole, // the file watcher saw the file change since
    // SortKeyRole is set on every cell and is the model's sort role, so a column sorts by this
    // text rather than by what it shows.
    SortKeyRole,
};

QString KindText(UploadFileKind kind) {
    switch (kind) {
    case UploadFileKind::LegibleConfig:
        return QObject::tr("LC file");
    case UploadFileKind::Firmware:
        return QObject::tr("Firmware image");
    default:
        return QObject::tr("Unknown");
    }
}

// The same file under two spellings of one path is one file; paths that differ only in case
// are two files, as the file system sees them.
QString CanonicalPath(const QString& path) {
    // canonicalFilePath resolves links and dot segments but is empty for a missing file, which
    // then falls back to its cleaned absolute path, so two spellings that clean to the same text
    // still match.
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

std::string NativePath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

QStandardItem* Cell(const QString& text, const QString& sortKey) {
    auto* item = new QStandardItem(text); // owned by the model once inserted
    item->setData(sortKey, SortKeyRole);
    item->setEditable(false);
    return item;
}

// The size and time record the moment of classification; Revalidate compares them with the file on
// disk.
void SetStamp(QStandardItem* first, const QFileInfo& file) {
    first->setData(file.size(), SizeRole);
    first->setData(file.lastModified().toMSecsSinceEpoch(), MtimeRole);
}

} // namespace

CFilesView::CFilesView(ConsoleActions& actions, QWidget* parent)
    : CBaseListView(parent), actions_(actions), model_(new QStandardItemModel(0, 4, this)),
      watcher_(new QFileSystemWatcher(this)) {
    setObjectName(QStringLiteral("FilesView"));
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, &CFilesView::FileChanged);
    model_->setHorizontalHeaderLabels(
        {tr("Files to upload"), tr("File version"), tr("File type"), tr("Product name")});
    model_->setSortRole(SortKeyRole); // every column sorts as text, versions included
    setModel(model_);
    connect(model_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        // Any data change on a path cell raises filesChanged, including the role data Revalidate
        // and FileChanged set there; changes to the other columns do not.
        if (item->column() == PathColumn) {
            emit filesChanged(); // a check box
        }
    });
    // Removed rows announce too, so RemoveSelected and CheckedConfigFiles need no emit of their
    // own.
    connect(model_, &QStandardItemModel::rowsRemoved, this, &CFilesView::filesChanged);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        // Only a legible config row triggers View/Edit on a double-click; other rows do nothing.
        if (index.isValid() && model_->item(index.row())->data(KindRole).toInt() ==
                                   static_cast<int>(UploadFileKind::LegibleConfig)) {
            actions_.viewEditFile->trigger();
        }
    });
}

CFilesView::~CFilesView() {
    SaveState(kSettingsGroup);
    SaveFiles();
}

void CFilesView::contextMenuEvent(QContextMenuEvent* event) {
    if (!viewport()->rect().contains(viewport()->mapFromGlobal(event->globalPos()))) {
        return; // a right click on the header opens nothing
    }
    emit contextMenuOpening();
    QMenu menu(this);
    AddCommandItems(menu, {{actions_.addFile, tr("&Add...")},
                           {actions_.viewEditFile, tr("View/Edit")},
                           {actions_.removeFile, tr("&Remove\tDel")},
                           {actions_.checkAllFiles, tr("&Check all")},
                           {actions_.uncheckAllFiles, tr("&Uncheck all")}});
    menu.exec(event->globalPos());
}

void CFilesView::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)) == 0;
    if (event->key() == Qt::Key_Delete && plain && selectionModel()->hasSelection()) {
        // Delete triggers the remove action, so the same handler runs as for the menu item.
        actions_.removeFile->trigger();
        return;
    }
    CBaseListView::keyPressEvent(event);
}

void CFilesView::InitialUpdate() {
    // The identity lambda keeps any stored sort column as it is, unlike the device list's clamp.
    RestoreState(kSettingsGroup, {400, 100, 120, 150}, [](int stored) { return stored; });
    RestoreFiles();
}

void CFilesView::AddFile(const QString& path, const UploadFileInfo& info) {
    // One icon provider is shared by every view and made on first use.
    static const QFileIconProvider icons;
    const QFileInfo file(path);
    QStandardItem* first = Cell(path, path);
    first->setIcon(icons.icon(file));
    first->setCheckable(true);
    first->setCheckState(Qt::Unchecked);
    first->setData(static_cast<int>(info.kind), KindRole);
    first->setData(static_cast<qint64>(info.packedVersion), PackedRole);
    // ValidRole starts true, taking info as the result of a successful classification, which
    // RestoreFiles makes before calling.
    first->setData(true, ValidRole);
    SetStamp(first, file);
    if (info.kind == UploadFileKind::LegibleConfig) {
        // Only legible config files are watched, matching the rows that Revalidate is called for.
        watcher_->addPath(path);
    }
    const auto kind = static_cast<int>(info.kind);
    // The packed version sorts as its signed decimal text, as the list always did.
    const QString packed = QString::number(static_cast<std::int32_t>(info.packedVersion));
    const QString product = QString::fromStdString(info.productName);
    model_->appendRow({first, Cell(QString::fromStdString(info.versionText), packed),
                       Cell(KindText(info.kind), QString::number(kind)), Cell(product, product)});
    SortNow();
    emit filesChanged();
}

void CFilesView::SortNow() {
    // A negative sort column means unsorted: rows stay in insertion order.
    if (SortColumn() >= 0) {
        model_->sort(SortColumn(), SortDescending() ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
}

// Compares canonical paths row by row, so each call touches the file system once per row; -1 means
// not listed.
int CFilesView::RowOfFile(const QString& path) const {
    const QString wanted = CanonicalPath(path);
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (CanonicalPath(PathAt(row)) == wanted) {
            return row;
        }
    }
    return -1;
}

int CFilesView::RowCount() const {
    return model_->rowCount();
}

QString CFilesView::PathAt(int row) const {
    return model_->item(row, PathColumn)->text();
}

bool CFilesView::CheckedAt(int row) const {
    return model_->item(row, PathColumn)->checkState() == Qt::Checked;
}

void CFilesView::SetChecked(int row, bool checked) {
    model_->item(row, PathColumn)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

void CFilesView::SetAllChecked(bool checked) {
    // With no rows there is nothing to announce, and the last row index below would be -1.
    if (model_->rowCount() == 0) {
        return;
    }
    QSignalBlocker quiet(model_); // one announcement for all the rows
    for (int row = 0; row < model_->rowCount(); ++row) {
        SetChecked(row, checked);
    }
    quiet.unblock();
    // Blocked signals kept itemChanged and dataChanged from the view, so one dataChanged over
    // column 0 of all rows repaints the check boxes and one filesChanged stands for every row.
    emit model_->dataChanged(model_->index(0, 0), model_->index(model_->rowCount() - 1, 0));
    emit filesChanged();
}

void CFilesView::FileChanged(const QString& path) {
    for (int row = 0; row < model_->rowCount(); ++row) {
        // Rows match by exact path text here, not canonical path, as the watcher reports the path
        // it was given.
        if (PathAt(row) == path) {
            model_->item(row)->setData(true, StaleRole);
        }
    }
    // An editor that saves by replacing the file ends the watch: watch the new file.
    if (QFileInfo::exists(path) && !watcher_->files().contains(path)) {
        watcher_->addPath(path);
    }
    emit filesChanged();
}

CFilesView::Validity CFilesView::Revalidate(int row, bool trustWatcher) {
    QStandardItem* first = model_->item(row, PathColumn);
    // When the watcher is trusted, an unflagged row returns its cached outcome without touching
    // the disk.
    if (trustWatcher && !first->data(StaleRole).toBool()) {
        return first->data(ValidRole).toBool() ? Validity::Valid : Validity::Invalid;
    }
    // Otherwise the flag is cleared, and an existing file whose size and time still match the
    // stamp returns the cached outcome too.
    first->setData(false, StaleRole);
    const QFileInfo file(first->text());
    if (file.exists() && first->data(SizeRole).toLongLong() == file.size() &&
        first->data(MtimeRole).toLongLong() == file.lastModified().toMSecsSinceEpoch()) {
        return first->data(ValidRole).toBool() ? Validity::Valid : Validity::Invalid;
    }
    UploadFileInfo info;
    const bool valid = ClassifyUploadFile(NativePath(first->text()), kTryLegibleConfig, &info);
    // The new outcome and stamp are stored, so a failing file is not read again until it changes.
    first->setData(valid, ValidRole);
    SetStamp(first, file);
    if (!valid) {
        return Validity::Invalid;
    }
    const QString version = QString::fromStdString(info.versionText);
    // The version text and its sort key are rewritten only when the text differs; the row is not
    // resorted here, which CheckedConfigFiles does afterwards.
    if (model_->item(row, VersionColumn)->text() != version) {
        first->setData(static_cast<qint64>(info.packedVersion), PackedRole);
        model_->item(row, VersionColumn)->setText(version);
        model_->item(row, VersionColumn)
            ->setData(QString::number(static_cast<std::int32_t>(info.packedVersion)), SortKeyRole);
    }
    return Validity::Valid;
}

QStringList CFilesView::CheckedConfigFiles(QStringList* dropped) {
    constexpr int kLegible = static_cast<int>(UploadFileKind::LegibleConfig);
    // Scanning from the last row down keeps removals from shifting rows still to visit, and
    // prepend keeps dropped in list order.
    for (int row = model_->rowCount() - 1; row >= 0; --row) {
        // Without trusting the watcher, every legible config row is checked against the disk
        // before any path is returned.
        if (model_->item(row)->data(KindRole).toInt() == kLegible &&
            Revalidate(row, false) == Validity::Invalid) {
            if (dropped != nullptr) {
                dropped->prepend(PathAt(row));
            }
            model_->removeRow(row);
        }
    }
    SortNow(); // a version that changed may move its row
    QStringList files;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->item(row)->data(KindRole).toInt() == kLegible && CheckedAt(row)) {
            files.append(PathAt(row));
        }
    }
    return files;
}

// Trusts the watcher, so unflagged rows are not reread, and an invalid checked file is skipped but
// kept.
bool CFilesView::HasCheckedConfigFile() {
    constexpr int kLegible = static_cast<int>(UploadFileKind::LegibleConfig);
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (model_->item(row)->data(KindRole).toInt() == kLegible && CheckedAt(row) &&
            Revalidate(row, true) == Validity::Valid) {
            return true;
        }
    }
    return false;
}

// Returns the first checked firmware row in current row order, without revalidating; later checked
// firmware rows are ignored.
std::optional<CFilesView::Firmware> CFilesView::CheckedFirmware() const {
    constexpr int kFirmware = static_cast<int>(UploadFileKind::Firmware);
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QStandardItem* first = model_->item(row);
        if (first->data(KindRole).toInt() == kFirmware && CheckedAt(row)) {
            return Firmware{first->text(),
                            static_cast<std::uint32_t>(first->data(PackedRole).toLongLong())};
        }
    }
    return std::nullopt;
}

QStringList CFilesView::SelectedPaths() const {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    // Sorting gives the paths in view order rather than selection order.
    std::sort(rows.begin(), rows.end());
    QStringList paths;
    for (int row : rows) {
        paths.append(PathAt(row));
    }
    return paths;
}

void CFilesView::RemoveSelected() {
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.append(index.row());
    }
    // Removing from the highest row down keeps the lower row numbers valid.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : rows) {
        model_->removeRow(row);
    }
}

QString CFilesView::EditablePath() {
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Only one selected legible config that still validates gives a path; anything else gives an
    // empty string.
    if (rows.size() != 1) {
        return {};
    }
    const int row = rows.first().row();
    if (model_->item(row)->data(KindRole).toInt() !=
            static_cast<int>(UploadFileKind::LegibleConfig) ||
        Revalidate(row, true) != Validity::Valid) {
        return {};
    }
    return PathAt(row);
}

void CFilesView::SaveFiles() const {
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    const int count = model_->rowCount();
    for (int row = 0; row < count; ++row) {
        settings.setValue(QStringLiteral("File%1").arg(row), PathAt(row));
    }
    // Entries of a longer earlier list would come back if FilesCount were ever lost.
    for (int row = count; settings.contains(QStringLiteral("File%1").arg(row)); ++row) {
        settings.remove(QStringLiteral("File%1").arg(row));
    }
    // RestoreFiles reads only as many entries as FilesCount says.
    settings.setValue(QStringLiteral("FilesCount"), count);
    settings.endGroup();
}

void CFilesView::RestoreFiles() {
    QSettings settings;
    settings.beginGroup(kSettingsGroup);
    // A missing count reads as 0, which restores an empty list.
    const int count = settings.value(QStringLiteral("FilesCount"), 0).toInt();
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        paths.append(settings.value(QStringLiteral("File%1").arg(i)).toString());
    }
    settings.endGroup();
    for (const QString& path : paths) {
        UploadFileInfo info;
        // RowOfFile drops a second entry for the same file, even one under another spelling of its
        // path.
        if (path.isEmpty() || RowOfFile(path) >= 0 ||
            !ClassifyUploadFile(NativePath(path), kTryAnyUploadKind, &info)) {
            continue; // gone, listed already, or no longer an upload file: left out silently
        }
        AddFile(path, info);
    }
}

} // namespace zlk
