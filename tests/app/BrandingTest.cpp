// The company details and custom scenario dialogs: their file filters, limits and checks in
// their order, and what a simulated device receives from the Company and Scenario commands.

#include "ConsoleFixture.h"
#include "app/BrandingCommands.h"
#include "app/CZLKDoc.h"
#include "log/LogManager.h"
#include "models/DeviceListModel.h"
#include "models/LogPaneModel.h"
#include "ui/CCompanyDlg.h"
#include "ui/CScenarioDlg.h"

#include <QLineEdit>
#include <QTest>
#include <fstream>

using zlk::CCompanyDlg;
using zlk::CompanyField;
using zlk::CScenarioDlg;
using zlk::ScenarioField;
using zlk::test::Console;
using zlk::test::ScriptedPrompts;
using zlk::test::TempDir;

// Drives the company and scenario dialogs directly, with ScriptedPrompts supplying the file each
// Browse call picks and recording each message shown, so every test compares field texts against
// the recorded messages. The two field enums are declared here and registered in initTestCase so
// that data-driven rows can carry them in QFETCH columns. The last test connects a console to a
// two-device simulator and replaces the BrandingCommands dialog runner with a lambda that browses,
// fills and accepts. It then runs Company and Scenario and reads the simulator's request records
// to check what the checked device received and that the unchecked one was only polled.
Q_DECLARE_METATYPE(zlk::CompanyField)
Q_DECLARE_METATYPE(zlk::ScenarioField)

namespace {

// Keeps only the texts of the recorded messages, in the order they were shown, so a row can
// compare them with a plain QStringList; icons and details are checked separately where a test
// needs them.
QStringList Shown(const ScriptedPrompts& prompts) {
    QStringList texts;
    for (const auto& message : prompts.shown) {
        texts.append(message.text);
    }
    return texts;
}

// Sets the three text fields in the dialog's own order; the upload rows pass their texts as
// indexes 0, 1 and 2 in that same order.
void Fill(CCompanyDlg& dialog, const QString& copyright, const QString& logoLink,
          const QString& website) {
    dialog.Field(CompanyField::CopyrightText)->setText(copyright);
    dialog.Field(CompanyField::LogoLinkText)->setText(logoLink);
    dialog.Field(CompanyField::Website)->setText(website);
}

} // namespace

// One temporary folder is shared by every slot: it holds the settings store, the log file and the
// files the command test uploads.
class BrandingTest : public QObject {
    Q_OBJECT

    TempDir dir_;

private slots:
    // Runs once before any slot, so the enum registration comes before the first QFETCH of an enum
    // column and no test writes to the user's real settings.
    void initTestCase() {
        qRegisterMetaType<CompanyField>();
        qRegisterMetaType<ScenarioField>();
        zlk::test::UseTemporarySettings(dir_);
    }

    // A chosen file is kept only with its kind's extension, in any case.
    void companyFilesKeepTheirKind_data() {
        QTest::addColumn<CompanyField>("field");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        // An empty refusal means the chosen path must replace the earlier one; the uppercase .GIF
        // shows that the extension check ignores case.
        QTest::newRow("logo .GIF") << CompanyField::Logo << "/tmp/logo.GIF"
                                   << "";
        // A non-GIF picture in the logo field is refused with the GIF message, and the earlier
        // path stays in the field.
        QTest::newRow("logo .png") << CompanyField::Logo << "/tmp/logo.png"
                                   << "Please, choose a valid GIF file!";
        // The running logo follows the same GIF rule as the logo, so an icon file there gets the
        // GIF message, not the icon one.
        QTest::newRow("running logo .ico") << CompanyField::RunningLogo << "/tmp/run.ico"
                                           << "Please, choose a valid GIF file!";
        // The icon field accepts .Ico in mixed case.
        QTest::newRow("icon .Ico") << CompanyField::Icon << "/tmp/fav.Ico"
                                   << "";
        // A GIF in the icon field is refused with the icon message, the mirror of the logo rows.
        QTest::newRow("icon .gif") << CompanyField::Icon << "/tmp/fav.gif"
                                   << "Please, choose a valid icon file!";
    }
    void companyFilesKeepTheirKind() {
        QFETCH(CompanyField, field);
        QFETCH(QString, chosen);
        QFETCH(QString, refusal);
        ScriptedPrompts prompts;
        CCompanyDlg dialog(prompts);
        // Seeds an earlier value so that a refused choice can be told apart from a field that was
        // never set.
        dialog.Field(field)->setText("/earlier/path");
        // Browse takes its answer from openFiles instead of showing a real file dialog.
        prompts.openFiles = {chosen};
        dialog.Browse(field);
        // Worked case: the row "logo .png" has a refusal, so the field must still read
        // "/earlier/path" and not "/tmp/logo.png".
        QCOMPARE(dialog.Field(field)->text(), refusal.isEmpty() ? chosen : "/earlier/path");
        QCOMPARE(Shown(prompts), refusal.isEmpty() ? QStringList{} : QStringList{refusal});
    }

    // Upload reports the first empty text in the dialog's order; files are optional.
    void companyUploadChecksTheTextsInOrder_data() {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("message"); // empty: closes with OK
        QTest::addColumn<CompanyField>("focus");
        QTest::newRow("copyright and site empty")
            << QStringList{"", "Short", ""} << "Copyright Link Text must not be empty!"
            << CompanyField::CopyrightText;
        QTest::newRow("logo link empty")
            << QStringList{"(c) Us", "", ""} << "Logo Link Text must not be empty!"
            << CompanyField::LogoLinkText;
        QTest::newRow("site empty")
            << QStringList{"(c) Us", "Us", ""} << "Company Website must not be empty!"
            << CompanyField::Website;
        // The focus column is not read for this row, because the test returns before it reaches
        // the focus check.
        QTest::newRow("all set, no files")
            << QStringList{"(c) Us", "Us", "https://us.example"} << "" << CompanyField::Logo;
    }
    void companyUploadChecksTheTextsInOrder() {
        QFETCH(QStringList, texts);
        QFETCH(QString, message);
        QFETCH(CompanyField, focus);
        ScriptedPrompts prompts;
        CCompanyDlg dialog(prompts);
        // The dialog is shown and exposed first so that the later hasFocus check can hold for a
        // field in a visible window.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        Fill(dialog, texts[0], texts[1], texts[2]);
        // accept() runs the dialog's checks; a failed check leaves the dialog open instead of
        // closing it.
        dialog.accept();
        if (message.isEmpty()) {
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
            QVERIFY(prompts.shown.isEmpty());
            return;
        }
        // A refused accept leaves the dialog visible, with one error message recorded and the
        // field named in the row holding the focus.
        QVERIFY(dialog.isVisible());
        QCOMPARE(Shown(prompts), QStringList{message});
        QCOMPARE(prompts.shown[0].icon, zlk::UserPrompts::Icon::Error);
        QVERIFY(dialog.Field(focus)->hasFocus());
    }

    // The texts cannot grow past their limits.
    void companyTextLimits() {
        ScriptedPrompts prompts;
        CCompanyDlg dialog(prompts);
        const QList<QPair<CompanyField, int>> limits = {{CompanyField::CopyrightText, 50},
                                                        {CompanyField::LogoLinkText, 20},
                                                        {CompanyField::Website, 50}};
        for (const auto& [field, limit] : limits) {
            QLineEdit* edit = dialog.Field(field);
            // Types one character past the limit. For the logo link, 21 key clicks must leave 20
            // characters, so the limit is enforced while typing.
            QTest::keyClicks(edit, QString(limit + 1, 'x'));
            QCOMPARE(edit->text().size(), limit);
        }
    }

    // The archive is kept only when named ".gz", in any case.
    void scenarioArchiveMustBeGz_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("scenario.GZ") << "/tmp/scenario.GZ" << true;
        QTest::newRow("scenario.gz") << "/tmp/scenario.gz" << true;
        QTest::newRow("scenario.tar") << "/tmp/scenario.tar" << false;
    }
    void scenarioArchiveMustBeGz() {
        QFETCH(QString, chosen);
        QFETCH(bool, accepted);
        ScriptedPrompts prompts;
        CScenarioDlg dialog(prompts);
        // Seeded so that a refused archive visibly keeps the earlier value.
        dialog.Field(ScenarioField::Archive)->setText("/earlier.gz");
        prompts.openFiles = {chosen};
        // Browse takes no field, because the archive is the only file this dialog picks.
        dialog.Browse();
        // Worked case: "scenario.tar" is refused, so the field keeps "/earlier.gz" and one message
        // is recorded.
        QCOMPARE(dialog.Field(ScenarioField::Archive)->text(), accepted ? chosen : "/earlier.gz");
        QCOMPARE(Shown(prompts),
                 accepted ? QStringList{}
                          : QStringList{"Please, choose a valid Custom Scenario Voice Messages "
                                        "file!"});
    }

    void scenarioOkChecksTheEntries_data() {
        QTest::addColumn<QString>("archive");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("message"); // empty: closes with OK
        QTest::addColumn<ScenarioField>("focus");
        // With both entries empty only the archive message appears, so the archive is checked
        // before the extension.
        QTest::newRow("both empty")
            << ""
            << ""
            << "Scenario file name must not be empty!" << ScenarioField::Archive;
        QTest::newRow("no extension")
            << "/tmp/s.gz"
            << ""
            << "Attendant name must not be empty!" << ScenarioField::Extension;
        // A letter among digits is refused, and the focus moves to the extension.
        QTest::newRow("a letter") << "/tmp/s.gz"
                                  << "12a"
                                  << "Digits only accepted for Attendant "
                                     "name!"
                                  << ScenarioField::Extension;
        // A leading zero is accepted, so the extension stays as typed and is not read as a number;
        // the focus column is not read for accepted rows.
        QTest::newRow("leading zero") << "/tmp/s.gz"
                                      << "0123"
                                      << "" << ScenarioField::Archive;
    }
    void scenarioOkChecksTheEntries() {
        QFETCH(QString, archive);
        QFETCH(QString, extension);
        QFETCH(QString, message);
        QFETCH(ScenarioField, focus);
        ScriptedPrompts prompts;
        CScenarioDlg dialog(prompts);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.Field(ScenarioField::Archive)->setText(archive);
        dialog.Field(ScenarioField::Extension)->setText(extension);
        dialog.accept();
        QCOMPARE(Shown(prompts), message.isEmpty() ? QStringList{} : QStringList{message});
        // Checks both directions: an error means the dialog did not end Accepted, and no error
        // means it did.
        QCOMPARE(dialog.result() == QDialog::Accepted, message.isEmpty());
        if (!message.isEmpty()) {
            QVERIFY(dialog.Field(focus)->hasFocus());
        }
    }

    void scenarioExtensionTakesFiveCharacters() {
        ScriptedPrompts prompts;
        CScenarioDlg dialog(prompts);
        // Six digits are typed and five are kept, so the extension's limit is applied per key.
        QTest::keyClicks(dialog.Field(ScenarioField::Extension), "123456");
        QCOMPARE(dialog.Field(ScenarioField::Extension)->text(), QString("12345"));
    }

    // What a device receives: the six company values, and the archive with its extension.
    void commandsReachTheCheckedDevices() {
        // Installs a log manager that writes under dir_; it is removed with nullptr at the very
        // end, after the console's scope has closed.
        zlk::LogManager log(dir_ / "logs/zlk.log");
        zlk::InstallLogManager(&log);
        zlk::devsim::DeviceSimulator simulator;
        // Added in this order, alpha and bravo are read back below as Records(0) and Records(1).
        for (const char* name : {"alpha", "bravo"}) {
            zlk::devsim::DeviceConfig config;
            config.name = name;
            simulator.AddDevice(config);
        }
        {
            Console console;
            QVERIFY(console.OpenFleet(simulator, dir_ / "fleet.zlk"));
            // Waits up to 20 s until both devices have been polled as available before their check
            // states change.
            QTRY_COMPARE_WITH_TIMEOUT(console.Devices().Counters().available, 2U, 20000);
            const int bravo = console.RowNamed("bravo");
            // Bravo is unchecked and alpha checked, so the commands should reach alpha alone.
            console.Devices().setData(console.Devices().index(bravo, 0), Qt::Unchecked,
                                      Qt::CheckStateRole);
            const int alpha = console.RowNamed("alpha");
            console.Devices().setData(console.Devices().index(alpha, 0), Qt::Checked,
                                      Qt::CheckStateRole);
            // Writes 700-byte files with the extensions the dialogs accept, mixed case included.
            for (const char* file : {"logo.gif", "run.GIF", "fav.ico", "voice.GZ"}) {
                std::ofstream(dir_ / file, std::ios::binary) << std::string(700, 'b');
            }
            // Looked up by object name among the frame's children.
            auto& commands = *console.frame->findChild<zlk::BrandingCommands*>(
                QStringLiteral("BrandingCommands"));
            // The commands hand each dialog to runDialog. This lambda fills and accepts it in
            // place of a user, and tells the two dialogs apart with qobject_cast.
            commands.runDialog = [&](QDialog& dialog) {
                if (auto* company = qobject_cast<CCompanyDlg*>(&dialog)) {
                    // The three Browse calls below take these entries in order: logo, running
                    // logo, icon, as the upload check at the end expects.
                    console.prompts.openFiles = {QString::fromStdString(dir_ / "logo.gif"),
                                                 QString::fromStdString(dir_ / "run.GIF"),
                                                 QString::fromStdString(dir_ / "fav.ico")};
                    company->Browse(CompanyField::Logo);
                    company->Browse(CompanyField::RunningLogo);
                    company->Browse(CompanyField::Icon);
                    Fill(*company, "(c) Example Ltd", "Example", "https://example.test");
                    company->accept();
                } else if (auto* scenario = qobject_cast<CScenarioDlg*>(&dialog)) {
                    console.prompts.openFiles = {QString::fromStdString(dir_ / "voice.GZ")};
                    scenario->Browse();
                    // A leading-zero extension, later expected to reach the device unchanged as
                    // file_owner.
                    scenario->Field(ScenarioField::Extension)->setText("0107");
                    scenario->accept();
                }
            };
            // Clearing the flag first shows that running Company is what marks the workspace
            // modified.
            console.frame->Doc().SetWorkspaceModified(false);
            commands.Company();
            QVERIFY(console.frame->Doc().IsModified());
            // Waits up to 30 s until a log description starts with "Company: 1 succeeded"; one
            // success matches the single checked device.
            QTRY_VERIFY_WITH_TIMEOUT(console.frame->LogPane().rowCount() > 0 &&
                                         !console.frame->LogPane()
                                              .match(console.frame->LogPane().index(
                                                         0, zlk::LogPaneModel::DescriptionColumn),
                                                     Qt::DisplayRole,
                                                     QStringLiteral("Company: 1 succeeded"), 1,
                                                     Qt::MatchStartsWith)
                                              .isEmpty(),
                                     30000);
            // Scenario starts only after no device is busy and both are available again, so it
            // does not overlap the Company job.
            QTRY_COMPARE_WITH_TIMEOUT(console.Registry().BusyCount(), std::size_t{0}, 30000);
            QTRY_COMPARE_WITH_TIMEOUT(console.Devices().Counters().available, 2U, 20000);
            commands.Scenario();
            QTRY_VERIFY_WITH_TIMEOUT(
                !console.frame->LogPane()
                     .match(console.frame->LogPane().index(0, zlk::LogPaneModel::DescriptionColumn),
                            Qt::DisplayRole, QStringLiteral("Scenario: "), 1, Qt::MatchStartsWith)
                     .isEmpty(),
                30000);
            // No message was shown during either command, so every dialog check passed.
            QCOMPARE(Shown(console.prompts), QStringList{});
        }
        // Alpha's requests; if several records match, the last one of each kind is kept.
        const auto records = simulator.Records(0);
        const zlk::devsim::RequestRecord* logo = nullptr;
        const zlk::devsim::RequestRecord* scenario = nullptr;
        for (const auto& record : records) {
            if (record.path.find("loadlogo.cgi") != std::string::npos) {
                logo = &record;
            }
            // The scenario upload is told apart by a Save action that carries a file_owner field.
            if (record.Field("cgiaction") == "Save" && record.HasField("file_owner")) {
                scenario = &record;
            }
        }
        // Lists every request as path and action; it is printed only when a record is missing, to
        // show what alpha did receive.
        std::string seen;
        for (const auto& record : records) {
            seen += record.path + " " + record.Field("cgiaction") + "; ";
        }
        QVERIFY2(logo && scenario, seen.c_str());
        QCOMPARE(logo->Field("companyName"), std::string("(c) Example Ltd"));
        QCOMPARE(logo->Field("companyShortName"), std::string("Example"));
        QCOMPARE(logo->Field("companyUrl"), std::string("https://example.test"));
        std::vector<std::string> files;
        // Only file names are compared, because the uploads carry full paths under the temporary
        // folder.
        for (const auto& file : logo->files) {
            files.push_back(file.fieldName + "=" +
                            std::filesystem::path(file.fileName).filename().string());
        }
        QCOMPARE(files,
                 (std::vector<std::string>{"uploadNewLogo=logo.gif", "uploadNewRunningLogo=run.GIF",
                                           "uploadNewIcon=fav.ico"}));
        QCOMPARE(scenario->Field("file_owner"), std::string("0107"));
        QCOMPARE(scenario->files.size(), std::size_t{1});
        QCOMPARE(std::filesystem::path(scenario->files[0].fileName).filename().string(),
                 std::string("voice.GZ"));
        for (const auto& record : simulator.Records(1)) {
            QCOMPARE(record.Field("cgiaction"), std::string("do_getinfo")); // unchecked: polls only
        }
        // Removed only after the console is gone, so nothing logs to a manager that is about to go
        // out of scope.
        zlk::InstallLogManager(nullptr);
    }
};

QTEST_MAIN(BrandingTest)
#include "BrandingTest.moc"
