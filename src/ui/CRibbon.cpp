/*
 * Builds the ribbon from the shared ConsoleActions: the constructor puts the File menu button and
 * the About button in the tab widget's corners, adds the tabs and their captioned panels, and
 * binds key tips last. AddTab gives each page a row ending in a stretch and appends an empty list
 * to panels_, so panels_[i] describes tab i. AddPanel inserts panels before that stretch and
 * records them there. Every panel button also goes into buttons_, which ButtonFor searches.
 */
#include "ui/CRibbon.h"

#include "ui/CommandIcons.h"
#include "ui/ConsoleActions.h"

#include <QAction>
#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QTabWidget>
#include <QToolButton>

namespace zlk {

CRibbon::CRibbon(ConsoleActions& actions, QWidget* parent)
    : QWidget(parent), tabs_(new QTabWidget(this)), fileButton_(new QToolButton(tabs_)),
      aboutButton_(new QToolButton(tabs_)) {
    setObjectName(QStringLiteral("Ribbon"));
    tabs_->setDocumentMode(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabs_);

    fileButton_->setObjectName(QStringLiteral("FileButton"));
    fileButton_->setText(tr("&File"));
    fileButton_->setPopupMode(QToolButton::InstantPopup);
    fileButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // BuildFileMenu must run before setMenu, because fileMenu_ stays null until it does.
    BuildFileMenu(actions);
    fileButton_->setMenu(fileMenu_);
    tabs_->setCornerWidget(fileButton_, Qt::TopLeftCorner);

    aboutButton_->setObjectName(QStringLiteral("AboutButton"));
    // About is not built by AddPanel, so its icon is set on the action here. Its caption has no
    // '&', so Alt+A needs its own shortcut, and BindKeyTips keeps 'a' out of every tab's tips.
    actions.about->setIcon(CommandIcon(CommandIconKind::About));
    aboutButton_->setDefaultAction(actions.about);
    aboutButton_->setAutoRaise(true);
    tabs_->setCornerWidget(aboutButton_, Qt::TopRightCorner);
    auto* aboutKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_A), this);
    connect(aboutKey, &QShortcut::activated, actions.about, &QAction::trigger);

    // Each AddPanel must follow the AddTab of its page, since AddPanel indexes panels_ by the
    // page's tab index.
    QWidget* main = AddTab(tr("&Main"));
    AddPanel(main, tr("New"),
             {{actions.fileNew, 'n'}, {actions.fileOpen, 'o'}, {actions.fileSave, 's'}});
    // The Scenario command has no place on the ribbon of old; it follows Company here.
    AddPanel(main, tr("Operation"),
             {{actions.update, 'u'},
              {actions.firmware, 'f'},
              {actions.reboot, 'c'},
              {actions.restore, 'e'},
              {actions.backup, 'k'},
              {actions.language, 'i'},
              {actions.company, 'm'},
              {actions.scenario, 'z'}});
    AddPanel(main, tr("Parameters"), {{actions.settings, 't'}});

    QWidget* manage = AddTab(tr("Mana&ge"));
    AddPanel(manage, tr("Devices"),
             {{actions.addDevice, 'd'},
              {actions.editDevice, 'e'},
              {actions.removeDevice, 'r'},
              {actions.manageDevice, 'n'},
              {actions.checkAllDevices, 'c'},
              {actions.uncheckAllDevices, 'u'}});
    AddPanel(manage, tr("Files"),
             {{actions.addFile, 'l'},
              {actions.viewEditFile, 'v'},
              {actions.removeFile, 'x'},
              {actions.checkAllFiles, 'h'},
              {actions.uncheckAllFiles, 'k'}});
    // Bound last because BindKeyTips scans the buttons already on each page, so a panel added
    // after this call gets no tips.
    BindKeyTips();
}

// Alt+key tip presses a button of the tab on show. A letter that a visible mnemonic already
// holds ("&File", "&Main", "Mana&ge", About's a, or a caption's own "&") stays that
// mnemonic's: a second binding would make both ambiguous and neither would fire.
void CRibbon::BindKeyTips() {
    for (int tab = 0; tab < tabs_->count(); ++tab) {
        QWidget* page = tabs_->widget(tab);
        // Reset for each page, so a letter may repeat across pages, e.g. 'u' for Update on Main
        // and for Uncheck All on Manage.
        QString taken = QStringLiteral("fmga");
        const QList<QToolButton*> onPage = page->findChildren<QToolButton*>();
        for (QToolButton* button : onPage) {
            const QString text = button->text();
            // First pass: the letter after each button's '&' joins the taken set, and a trailing
            // '&' adds nothing.
            if (qsizetype amp = text.indexOf('&'); amp >= 0 && amp + 1 < text.size()) {
                taken += text.at(amp + 1).toLower();
            }
        }
        for (QToolButton* button : onPage) {
            const QChar tip = button->property("keyTip").toChar();
            // On Main, Firmware's 'f' and Company's 'm' are already in "fmga", so neither gets a
            // shortcut, while Update's 'u' becomes Alt+U.
            if (tip.isNull() || button->text().contains('&') || taken.contains(tip)) {
                continue;
            }
            auto* key = new QShortcut(
                QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_A + (tip.unicode() - 'a'))),
                page);
            // A disabled command is not pressed; animateClick shows the press, then emits clicked,
            // which triggers the default action.
            connect(key, &QShortcut::activated, button, [button] {
                if (button->isEnabled()) {
                    button->animateClick();
                }
            });
        }
    }
}

void CRibbon::BuildFileMenu(ConsoleActions& actions) {
    fileMenu_ = new QMenu(fileButton_);
    fileMenu_->setObjectName(QStringLiteral("FileMenu"));
    fileMenu_->addAction(actions.fileNew);
    fileMenu_->addAction(actions.fileOpen);
    fileMenu_->addAction(actions.fileSave);
    fileMenu_->addAction(actions.fileSaveAs);
    fileMenu_->addAction(actions.settings);
    fileMenu_->addSection(tr("Recent Documents"));
    for (QAction* recent : actions.recentFiles) {
        fileMenu_->addAction(recent);
    }
    fileMenu_->addSeparator();
    fileMenu_->addAction(actions.demo);
    fileMenu_->addSeparator();
    fileMenu_->addAction(actions.exit);
}

// Panels are inserted before the stretch this row starts with, so they pack to the left.
QWidget* CRibbon::AddTab(const QString& title) {
    auto* page = new QWidget(tabs_);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(6);
    row->addStretch(1);
    tabs_->addTab(page, title);
    panels_.append(QList<Panel>{});
    return page;
}

void CRibbon::AddPanel(QWidget* page, const QString& caption, const QList<ButtonSpec>& buttons) {
    auto* row = qobject_cast<QHBoxLayout*>(page->layout());
    const int tab = tabs_->indexOf(page);
    // Each panel after the first on a page gets a sunken vertical line in front, also placed
    // before the stretch.
    if (!panels_[tab].isEmpty()) {
        auto* line = new QFrame(page);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        row->insertWidget(row->count() - 1, line);
    }
    auto* panel = new QWidget(page);
    panel->setObjectName(QStringLiteral("Panel ") + caption);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(2, 0, 2, 0);
    column->setSpacing(0);
    auto* tools = new QHBoxLayout;
    tools->setSpacing(2);
    Panel entry{caption, {}};
    for (const ButtonSpec& spec : buttons) {
        auto* button = new QToolButton(panel);
        // The icon belongs to the action: a button copies everything from its default action
        // at every change (enabling included), so an icon set on the button alone vanishes.
        spec.action->setIcon(CommandIcon(CommandIconFor(spec.action->objectName())));
        button->setDefaultAction(spec.action);
        button->setIconSize(QSize(32, 32));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setAutoRaise(true);
        button->setMinimumWidth(58);
        // The tip waits in a property until BindKeyTips reads it, once every panel exists.
        button->setProperty("keyTip", QChar::fromLatin1(spec.keyTip));
        tools->addWidget(button);
        // Only panel buttons are listed here, so ButtonFor(actions.about) and
        // ButtonFor(actions.fileSaveAs) return nullptr.
        buttons_.append(button);
        entry.actions.append(spec.action);
    }
    column->addLayout(tools);
    auto* label = new QLabel(caption, panel);
    label->setAlignment(Qt::AlignHCenter);
    label->setEnabled(false); // drawn in the muted colour of a caption
    column->addWidget(label);
    row->insertWidget(row->count() - 1, panel);
    panels_[tab].append(entry);
}

// Returns a copy; an index outside the tabs, such as -1 from a failed lookup, gives an empty list.
QList<CRibbon::Panel> CRibbon::Panels(int tab) const {
    return tab >= 0 && tab < panels_.size() ? panels_[tab] : QList<Panel>{};
}

// Linear scan in the order the buttons were added; the first button whose default action matches
// wins.
QToolButton* CRibbon::ButtonFor(const QAction* action) const {
    for (QToolButton* button : buttons_) {
        if (button->defaultAction() == action) {
            return button;
        }
    }
    return nullptr;
}

} // namespace zlk
