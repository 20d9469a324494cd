#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>

class QLabel;

namespace zlk {

// The version text of the about box from a four-part file version a.b.c.d: "a.b.c" when
// c.d (the less significant half) is above 0xFFFF, else "a.b" when a.b is not zero, else
// empty. So 2.3.0.0 shows "2.3" and 2.3.4.0 shows "2.3.4".
QString AboutVersionText(std::uint16_t a, std::uint16_t b, std::uint16_t c, std::uint16_t d);

// The About box: the application's picture and title, "Version %s" from the program's own
// version, a rights line, the maker's name and OK.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    [[nodiscard]] QString VersionLine() const;

private:
    QLabel* version_ = nullptr;
};

} // namespace zlk
