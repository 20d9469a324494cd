#pragma once

#include "ui/CBaseListView.h"

class QStandardItemModel;

namespace zlk {

// The upload files pane: the files to send to devices, with their version, type and product.
// For now only its columns and their persisted layout ("FilesView"); adding, checking and
// removing files come with the file commands.
class CFilesView : public CBaseListView {
    Q_OBJECT
public:
    explicit CFilesView(QWidget* parent = nullptr);
    ~CFilesView() override;
    Q_DISABLE_COPY_MOVE(CFilesView)

    static constexpr const char* kSettingsGroup = "FilesView";

    // Reads the persisted layout; once, after the view is made.
    void InitialUpdate();

private:
    QStandardItemModel* model_ = nullptr;
};

} // namespace zlk
