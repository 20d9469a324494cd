#pragma once

#include "ui/CBaseListView.h"

#include <functional>

class QAction;

namespace zlk {

class LogPaneModel;
class LogPaneSortProxy;

// The log pane: "Type" (with the kind's icon), "Date" and "Description" over the log pane
// model, sorted by any column, newest line kept in view. Its context menu offers Copy
// (Ctrl+C), Select All (Ctrl+A) and Clear; the layout persists in "LogView".
//
// The model must outlive the view. GUI thread only.
class CLogView : public CBaseListView {
    Q_OBJECT
public:
    CLogView(LogPaneModel& model, QWidget* parent = nullptr);
    ~CLogView() override;
    Q_DISABLE_COPY_MOVE(CLogView)

    static constexpr const char* kSettingsGroup = "LogView";

    // Reads the persisted layout; a stored sort column outside 0 to 2 becomes 1 (Date).
    void InitialUpdate();
    // Called by Clear before it deletes rows: drops the lines not yet drained.
    void SetDropPending(std::function<void()> dropPending) {
        dropPending_ = std::move(dropPending);
    }

    // The selected rows as Copy puts them on the clipboard (empty text: nothing is put).
    void Copy();
    // Drops the pending lines, then deletes the selected rows; unselected rows stay.
    void Clear();

    [[nodiscard]] QAction* CopyAction() const { return copy_; }
    [[nodiscard]] QAction* SelectAllAction() const { return selectAll_; }
    [[nodiscard]] QAction* ClearAction() const { return clear_; }
    [[nodiscard]] LogPaneSortProxy& Proxy() const { return *proxy_; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    [[nodiscard]] QList<int> SelectedModelRows() const;
    void UpdateActions();
    void KeepNewestInView();

    LogPaneModel& model_;
    LogPaneSortProxy* proxy_ = nullptr;
    QAction* copy_ = nullptr;
    QAction* selectAll_ = nullptr;
    QAction* clear_ = nullptr;
    std::function<void()> dropPending_;
};

} // namespace zlk
