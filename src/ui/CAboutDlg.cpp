/*
 * Builds the About box and the version text it shows. AboutVersionText packs the four version
 * parts into two 32-bit halves and picks how many parts to show from them. The constructor lays
 * out the picture beside the title, version, rights and maker lines, with OK below, and keeps the
 * version label so VersionLine can read it back.
 */
#include "ui/CAboutDlg.h"

#include "zlk/Version.h"

#include <QApplication>
#include <QBoxLayout>
#include <QDialogButtonBox>
#include <QLabel>
#include <QStyle>

namespace zlk {

QString AboutVersionText(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d) {
    const std::uint32_t most = (std::uint32_t{a} << 16) | b;
    const std::uint32_t least = (std::uint32_t{c} << 16) | d;
    if (least > 0xFFFF) {
        return QStringLiteral("%1.%2.%3").arg(a).arg(b).arg(c);
    }
    if (most != 0) {
        return QStringLiteral("%1.%2").arg(a).arg(b);
    }
    return {};
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("About"));
    setObjectName(QStringLiteral("AboutDialog"));

    auto* picture = new QLabel(this);
    // Without an application window icon a standard style icon is used, so the picture is never
    // blank.
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) {
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    }
    picture->setPixmap(icon.pixmap(64, 64));
    picture->setAlignment(Qt::AlignTop);

    auto* title = new QLabel(tr("JT-Tavrel Configuration Console"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    version_ = new QLabel(this);
    version_->setObjectName(QStringLiteral("VersionLine"));
    version_->setText(
        tr("Version %1").arg(AboutVersionText(kVersionMajor, kVersionMinor, kVersionPatch, 0)));
    auto* rights = new QLabel(tr("Copyright (C) Norvane Technologies. All rights reserved."), this);
    auto* maker = new QLabel(tr("Norvane Technologies"), this);

    auto* text = new QVBoxLayout;
    text->addWidget(title);
    text->addWidget(version_);
    text->addWidget(rights);
    text->addWidget(maker);
    text->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addLayout(text, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
}

QString CAboutDlg::VersionLine() const {
    return version_->text();
}

} // namespace zlk
