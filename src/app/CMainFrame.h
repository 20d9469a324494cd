#pragma once

#include <QMainWindow>

class QSplitter;
class QTreeView;

namespace zlk {

// The console's main window: three stacked panes (files to upload, devices, log) in a
// vertical splitter, and a status bar. Owns its panes; lives on the GUI thread only.
class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);

    [[nodiscard]] QSplitter* Splitter() const { return splitter_; }

private:
    QSplitter* splitter_ = nullptr;
};

} // namespace zlk
