#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QAction;
class QMenu;
class QTabWidget;
class QToolButton;

namespace zlk {

class ConsoleActions;

// The main window's ribbon: a "File" application button with the main menu, the tabs
// "&Main" and "Mana&ge" holding captioned panels of tool buttons, and the About button at the
// end of the tab row. Buttons are views of the shared actions (caption, tooltip, enabled
// state). Each button's key tip is its mnemonic: Alt+letter presses it while its tab shows.
//
// The actions must outlive the ribbon. GUI thread only.
class CRibbon : public QWidget {
    Q_OBJECT
public:
    CRibbon(ConsoleActions& actions, QWidget* parent = nullptr);

    struct Panel {
        QString caption;
        QList<QAction*> actions;
    };

    [[nodiscard]] QTabWidget* Tabs() const { return tabs_; }
    [[nodiscard]] QToolButton* FileButton() const { return fileButton_; }
    [[nodiscard]] QMenu* FileMenu() const { return fileMenu_; }
    [[nodiscard]] QToolButton* AboutButton() const { return aboutButton_; }
    // The panels of tab `tab`, left to right.
    [[nodiscard]] QList<Panel> Panels(int tab) const;
    // The button that shows `action` on the ribbon, or nullptr.
    [[nodiscard]] QToolButton* ButtonFor(const QAction* action) const;

private:
    struct ButtonSpec {
        QAction* action;
        char keyTip;
    };
    QWidget* AddTab(const QString& title);
    void AddPanel(QWidget* page, const QString& caption, const QList<ButtonSpec>& buttons);
    void BuildFileMenu(ConsoleActions& actions);
    void BindKeyTips();

    QTabWidget* tabs_ = nullptr;
    QToolButton* fileButton_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QToolButton* aboutButton_ = nullptr;
    QList<QList<Panel>> panels_;
    QList<QToolButton*> buttons_;
};

} // namespace zlk
