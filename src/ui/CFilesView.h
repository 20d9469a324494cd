#pragma once

#include "ui/CBaseListView.h"

class QStandardItemModel;

namespace zlk {

class ConsoleActions;

// The upload files pane: the files to send to devices, with their version, type and product.
// For now only its columns and their persisted layout ("FilesView"); adding, checking and
// removing files come with the file commands; the context menu shows them already.
class CFilesView : public CBaseListView {
    Q_OBJECT
public:
    explicit CFilesView(ConsoleActions& actions, QWidget* parent = nullptr);
    ~CFilesView() override;
    Q_DISABLE_COPY_MOVE(CFilesView)

    static constexpr const char* kSettingsGroup = "FilesView";

    // Reads the persisted layout; once, after the view is made.
    void InitialUpdate();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ConsoleActions& actions_;
    QStandardItemModel* model_ = nullptr;
};

} // namespace zlk
