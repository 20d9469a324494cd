// The device dialog's checks on OK, in their order: each case's message and the field that
// gets the focus, and the bytes of fields the user did not touch.

#include "ScriptedPrompts.h"
#include "ui/CBoardDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <string>

using zlk::CBoardDlg;
using zlk::DeviceEntryField;
using zlk::DeviceFields;

namespace {

using Field = std::string DeviceFields::*;

// One check on OK: the member overwritten with value, the expected message (nullptr when accepted)
// and the field expected to get the focus.
struct Case {
    const char* tag;
    Field field; // nullptr: the valid fields as they are
    std::string value;
    const char* message; // nullptr: accepted
    DeviceEntryField focus = DeviceEntryField::Name;
    Field alsoEmpty = nullptr; // a second field emptied, to show which check comes first
};

// Passes every check; each case changes it in one field, or two with alsoEmpty.
DeviceFields Valid() {
    DeviceFields f;
    f.name = std::string("pbx");
    f.address = std::string("192.168.1.10");
    f.port = std::string("80");
    f.sport = std::string("443");
    f.username = std::string("admin");
    return f;
}

// Messages shared by several cases.
const char* const kBadHost = "Incorrect host address!";
const char* const kBadPort = "Port must be an integer between 1 and 65535!";
const char* const kSeparators = "Device name must not contain path separators!";
constexpr Field kName = &DeviceFields::name;
constexpr Field kAddress = &DeviceFields::address;
constexpr Field kPort = &DeviceFields::port;
constexpr auto kAddressField = DeviceEntryField::Address;
constexpr auto kPortField = DeviceEntryField::Port;

// The cases cover the check order. "port before name" empties the name as well, and the port
// message wins, so the port check runs before the name check. "same name other case" passes
// because uniqueness is case-sensitive. "nul in name" builds a three-byte string so the NUL is
// kept. The description limit is in bytes: 1016 passes and 1024 fails.
const Case kCases[] = {
    {"valid", nullptr, "", nullptr},
    {"empty name", kName, "", "Device name must not be empty!"},
    {"duplicate name", kName, "taken", "Device name must be unique!"},
    {"same name other case", kName, "Taken", nullptr},
    {"slash in name", kName, "a/b", kSeparators},
    {"dot name", kName, ".", kSeparators},
    {"dot dot name", kName, "..", kSeparators},
    {"nul in name", kName, std::string("a\0b", 3), kSeparators},
    {"name of 32", kName, std::string(32, 'n'), nullptr},
    {"name of 33", kName, std::string(33, 'n'), "Device name must be at most 32 characters!"},
    {"group of 33", &DeviceFields::group, std::string(33, 'g'),
     "Group must be at most 32 characters!", DeviceEntryField::Group},
    {"address of 129", kAddress, std::string(129, 'a'),
     "Host address must be at most 128 characters!", kAddressField},
    {"password of 33", &DeviceFields::password, std::string(33, 'p'),
     "Password must be at most 32 characters!", DeviceEntryField::Password},
    {"description of 1016 bytes", &DeviceFields::descr, std::string(1016, 'd'), nullptr},
    {"description of 1024 bytes", &DeviceFields::descr, std::string(1024, 'd'),
     "The value of \"descr\" is too long (at most 1016 bytes)!", DeviceEntryField::Description},
    {"empty address", kAddress, "", "Host address must not be empty!", kAddressField},
    {"host name label", kAddress, "pbx", nullptr},
    {"host name labels", kAddress, "pbx-1.lab2.example", nullptr},
    {"ipv4 last 0", kAddress, "10.0.0.0", kBadHost, kAddressField},
    {"ipv4 leading zero", kAddress, "010.1.1.1", kBadHost, kAddressField},
    {"ipv4 above 255", kAddress, "256.1.1.1", kBadHost, kAddressField},
    {"label starts with digit", kAddress, "1pbx", kBadHost, kAddressField},
    {"label with underscore", kAddress, "my_pbx", kBadHost, kAddressField},
    {"label ends with hyphen", kAddress, "pbx-", kBadHost, kAddressField},
    {"port 1", kPort, "1", nullptr},
    {"port 65535", kPort, "65535", nullptr},
    {"port 0", kPort, "0", kBadPort, kPortField},
    {"port 65536", kPort, "65536", kBadPort, kPortField},
    {"port of six digits", kPort, "000080", kBadPort, kPortField},
    {"secure port 0", &DeviceFields::sport, "0",
     "Secure port must be an integer between 1 and 65535!", DeviceEntryField::SecurePort},
    {"port before name", kPort, "0", kBadPort, kPortField, kName},
};

} // namespace

class DeviceDialogTest : public QObject {
    Q_OBJECT

private slots:
    // One data row per case, named by its tag.
    void checksOnOkShowTheMessageAndFocusTheField_data() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < static_cast<int>(std::size(kCases)); ++i) {
            QTest::newRow(kCases[i].tag) << i;
        }
    }
    void checksOnOkShowTheMessageAndFocusTheField() {
        QFETCH(int, index);
        const Case& c = kCases[index];
        zlk::test::ScriptedPrompts prompts;
        // An Add dialog with no groups; prompts records each message shown.
        CBoardDlg dialog("Add", {}, prompts);
        // "taken" is the name the duplicate case collides with.
        dialog.SetOtherNames({"taken", "other"});
        DeviceFields fields = Valid();
        if (c.field != nullptr) {
            // Writes the case's value into the member the case names.
            fields.*c.field = c.value;
        }
        if (c.alsoEmpty != nullptr) {
            (fields.*c.alsoEmpty).clear();
        }
        dialog.SetFields(fields);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        // The focus starts on User, so the focus check below proves the dialog moved it.
        dialog.FieldWidget(DeviceEntryField::User)->setFocus(); // somewhere else first
        // A failed check shows its message and leaves the dialog open.
        dialog.accept();
        if (c.message == nullptr) {
            QVERIFY(prompts.shown.isEmpty());
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            // Accepted fields come back exactly as set.
            QCOMPARE(dialog.Fields(), fields);
            return;
        }
        QCOMPARE(prompts.shown.size(), 1);
        QCOMPARE(prompts.shown[0].text, QString::fromLatin1(c.message));
        QCOMPARE(prompts.shown[0].icon, zlk::UserPrompts::Icon::Error);
        QVERIFY(dialog.isVisible());
        // The focus moves to the field that failed its check.
        QCOMPARE(QApplication::focusWidget(), dialog.FieldWidget(c.focus));
    }

    void newDeviceDefaultsAndTheGroupsOffered() {
        zlk::test::ScriptedPrompts prompts;
        // The groups are offered in the order given, not sorted.
        CBoardDlg dialog("Add", {"lab", "hq"}, prompts);
        QCOMPARE(dialog.windowTitle(), "Add");
        const DeviceFields f = dialog.Fields();
        QCOMPARE(f.port, "80");
        QCOMPARE(f.sport, "443");
        QVERIFY(f.secure);
        QCOMPARE(f.username, "admin");
        QVERIFY(!f.sendmail);
        QVERIFY(!f.sel);
        // The user name is read-only and the password is masked.
        QVERIFY(dialog.findChild<QLineEdit*>("User")->isReadOnly());
        QCOMPARE(dialog.findChild<QLineEdit*>("Password")->echoMode(), QLineEdit::Password);
        auto* group = dialog.findChild<QComboBox*>("Group");
        QCOMPARE(group->count(), 2);
        QCOMPARE(group->itemText(0), "lab");
        QCOMPARE(group->itemText(1), "hq");
        // The secure port stays editable until the box is clicked.
        auto* secure = dialog.findChild<QCheckBox*>("Secure");
        auto* securePort = dialog.findChild<QLineEdit*>("SecurePort");
        DeviceFields plain = Valid();
        plain.secure = false;
        dialog.SetFields(plain);
        // SetFields with Secure off leaves the port enabled. After a click the port is enabled
        // only while the box is checked.
        QVERIFY(securePort->isEnabled());
        secure->click();
        QVERIFY(securePort->isEnabled());
        secure->click();
        QVERIFY(!securePort->isEnabled());
    }

    void untouchedFieldsKeepTheirBytes() {
        zlk::test::ScriptedPrompts prompts;
        CBoardDlg dialog("Edit", {}, prompts);
        DeviceFields stored = Valid();
        // Bytes that are not valid UTF-8, as stored.
        stored.name = std::string("caf\xe9"); // Latin-1, not UTF-8
        stored.password = std::string("p\xffw");
        dialog.SetFields(stored);
        dialog.findChild<QLineEdit*>("Description")->setText("new text");
        const DeviceFields edited = dialog.Fields();
        // Fields the user did not type in keep their exact bytes, even though Description changed.
        QCOMPARE(edited.name, stored.name);
        QCOMPARE(edited.password, stored.password);
        QCOMPARE(edited.descr, "new text");
        // A retyped name comes back encoded as UTF-8.
        dialog.findChild<QLineEdit*>("Name")->setText(QString::fromUtf8("caf\xc3\xa9"));
        QCOMPARE(dialog.Fields().name, "caf\xc3\xa9");
    }
};

QTEST_MAIN(DeviceDialogTest)
#include "DeviceDialogTest.moc"
