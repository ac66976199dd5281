#pragma once
// The scanner's main window: its pages and controls, start-up and shutdown,
// options and language texts, the session log, the report list and the
// whitelist tab. It also receives what a scan produces (ScanSink), on its own
// thread.
#include <QDateTime>
#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/exit_codes.h"
#include "scanner/core/language_texts.h"
#include "scanner/core/report_file.h"
#include "scanner/core/run_outcome.h"
#include "platform/background_writer.h"
#include "platform/processes.h"
#include "platform/web_copy.h"
#include "scanner/core/scan_options.h"
#include "scanner/core/scan_targets.h"
#include "scanner/core/scan_sink.h"
#include "scanner/core/scan_status.h"
#include "scanner/core/session_log.h"
#include "scanner/ui/dialogs.h"

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSortFilterProxyModel;
class QStatusBar;
class QTabWidget;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QToolButton;
class Tfdbupdating;

namespace common {
class MalwareDatabase;
class WhitelistDatabase;
}  // namespace common
namespace platform {
class Table;
class WindowClassEndpoint;
}  // namespace platform
class Tfquarantine;
namespace scanner {
class ClickableLabel;
class QuarantineArchive;
class ScanWorker;
class StepSlider;
class WebBrowser;
class WhitelistModel;
}  // namespace scanner
class Tfcredits;

class Tfnorvask : public QMainWindow, public scanner::ScanSink {
    Q_OBJECT
public:
    // appFolder ends with "/" and holds the data files; arguments are the
    // program's arguments without the program itself. Runs FormCreate.
    Tfnorvask(std::string appFolder, std::vector<std::string> arguments, scanner::Dialogs& dialogs,
              QWidget* parent = nullptr);
    ~Tfnorvask() override;

    // Shows the window (minimised when FormCreate chose so), then FormShow.
    void showAtStart();
    // ShowDatabaseMissing ran: the program must end without its close step.
    bool endRequested() const { return endRequested_; }
    // What the program's exit code tells of its run (common/exit_codes.h).
    int exitCode() const { return outcome_.exitCode(); }
    const std::string& appFolder() const { return appFolder_; }
    const scanner::SessionLog& sessionLog() const { return sessionlog_; }
    const scanner::LanguageTexts& languageTexts() const { return texts_; }
    QString StatusText() const;
    void SetStatusText(const QString& text);

    // Start-up and shutdown.
    void FormCreate();
    void FormShow();
    // failure: why a database file that is there cannot be opened (naming
    // it), shown in place of the missing file's name.
    void ShowDatabaseMissing(const std::string& failure = {});
    void FormClose();
    void Exit1Click();
    static std::string GetProgramVersion();

    // Options and language texts.
    void LoadLanguageTexts();
    void languagecomboSelect();
    void soundscbClick();
    void livenewscbClick();
    void JvxSlider1Change();

    // Session log. An exception that escapes a handler, a timer or a
    // start-up step becomes a "Debug" line through MadExceptionHandler1Exception.
    void AddLogLine(const std::string& category, const std::string& text);
    void savelogTimer();
    void savelogfileClick();
    void logcopytoclipboardbuttonClick();
    void MadExceptionHandler1Exception(const std::string& message);

    // Report list.
    // object: the path as the file system gave it (any bytes); md5Hex: the
    // digest of its content as the scan checked it, which Repair re-checks.
    void AddReportItem(const std::string& object, const std::string& verdict, const std::string& md5Hex = {});
    void savereportbuttonClick();
    void clearreportbuttonClick();
    void selectallreportcbClick();
    void reportDblClick();
    void JumptoLocation1Click();

    // Whitelist tab.
    void addfilebuttonClick();
    void addfolderbuttonClick();
    void whitelistremovebuttonClick();
    void whitelistclearbuttonClick();
    void AddtoWhitelist1Click();
    // While a scan runs: the grid and navigator stop following the table and
    // Add File, Add Folder and Remove are disabled.
    void DetachWhitelistView();
    void ReattachWhitelistView();
    // The whitelist connection of the scan worker, opened on first use on
    // the live whitelist: the worker never shares the window's cursor, and a
    // change made on the Whitelist tab applies from the next object it tests.
    common::WhitelistDatabase& scanWhitelist();

    // Scan run.
    void startbuttonClick();
    void dragdropDrop(const std::vector<std::string>& paths);
    void clshowTimer();
    void stopbuttonClick();
    void pausebuttonClick();
    void resumebuttonClick();
    void elapsedTimer();
    void StopScan();
    // A termination signal (a timeout, Ctrl-C, a dropped SSH session): the
    // log says so and the window closes, ending a running scan as stopped.
    void endBySignal(int signalNumber);
    void BuildProcessList();
    std::int32_t scannedcount() const;
    std::int32_t foundcount() const;
    // Where the running processes and the special folders come from; the
    // repair ends processes through the same source.
    platform::ProcessSource* processSource = &platform::systemProcessSource();
    scanner::FolderResolver folderResolver = platform::specialFolderPath;

    // Repair of findings and the Quarantine tab. Archive failures end the
    // running archive operation at that file and go to ZipForge1ProcessFileFailure.
    void RepairbuttonClick();
    void qrestorebuttonClick();
    void qdeletebuttonClick();
    void selectallquarantinecbClick();
    void ZipForge1AfterOpen();
    void ZipForge1StoreFile(const std::string& fileName);
    void ZipForge1OverallProgress(double progress);
    void ZipForge1ProcessFileFailure(const std::string& fileName, const std::string& error);

    // Program and database update (fnorvask_update.cpp).
    void checkupdatebuttonClick();
    void UpdateProgram();
    void UpdateDatabase();
    std::string DetectProxy();
    void WebCopy1ErrorInfo(int errorCode, const std::string& errorInfo);
    void WebCopy1URLNotFound(const std::string& url);
    // Ends the program at once, without the window's closing steps, after a
    // verified installer was started.
    std::function<void()> endProgram;

    // Home page, help, About tab and the application's message hook.
    void ShowHomePage();
    void WebBrowser1BeforeNavigate2(const QString& url, bool& Cancel);
    void WebBrowser1SetSecureLockIcon(int SecureLockIcon);
    void Help1Click();
    void submitmalwarebuttonClick();
    void reportfalsepositivebuttonClick();
    void Label16Click();
    void creditsbuttonClick();
    void ApplicationEvents1Message(std::uint32_t message, std::uintptr_t wParam, bool& Handled);

    // ScanSink: called from the worker's thread, carried out on the window's.
    void addReportItem(const std::string& object, const std::string& verdict, const std::string& md5Hex) override;
    void addLogLine(const std::string& category, const std::string& text) override;
    void setCurrentObject(const std::string& text) override;
    void setCounts(std::int32_t scanned, std::int32_t found) override;
    void setElapsedText(const std::string& text) override;
    void setFileProgress(int percent) override;
    void setArchiveProgress(int percent) override;
    void disableElapsedTimer() override;

    // State.
    bool loading = false;
    bool cmdline = false;
    bool silent = false;
    bool closing = false;
    // No person is there (no desktop): the window is never shown, dialogs go
    // to the session log, and the program ends when its command-line run has.
    bool unattended = false;
    bool sounds = false;
    bool livenews = false;
    std::uint8_t heuristiclevel = 0;
    std::vector<std::string> processlist;
    std::vector<std::string> scanlist;
    scanner::ScanOptions scanoptions;  // what the worker reads of the Options tab

    // Menus, frame and pages.
    QMenuBar* MainMenu1 = nullptr;
    QMenu* File1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* Help1 = nullptr;
    QFrame* Panel3 = nullptr;
    QLabel* Image1 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QWidget* Hometab = nullptr;
    QWidget* updatetab = nullptr;
    QWidget* scanpage = nullptr;
    QWidget* optionstab = nullptr;
    QWidget* reportpage = nullptr;
    QWidget* whitelisttab = nullptr;
    QWidget* quarantinetab = nullptr;
    QWidget* logtab = nullptr;
    QWidget* abouttab = nullptr;

    // Home tab.
    scanner::WebBrowser* WebBrowser1 = nullptr;
    QLabel* lock = nullptr;
    QLabel* secureconnectlabel = nullptr;
    QLabel* languagelabel = nullptr;
    QComboBox* languagecombo = nullptr;

    // Update tab.
    QLabel* databaseversionlabel = nullptr;
    QLabel* entrieslabel = nullptr;
    QLabel* lastupdatelabel = nullptr;
    QLabel* dbver2 = nullptr;
    QLabel* entries2 = nullptr;
    QLabel* lastupdate = nullptr;
    QPushButton* checkupdatebutton = nullptr;

    // Scan tab.
    QLabel* elapsedtimelabel = nullptr;
    QLabel* objectsscannedlabel = nullptr;
    QLabel* malwarefoundlabel = nullptr;
    QLabel* currentobjectlabel = nullptr;
    QLabel* fileprogresslabel = nullptr;
    QLabel* archiveprogresslabel = nullptr;
    QLabel* Label5 = nullptr;   // elapsed time
    QLabel* Label8 = nullptr;   // objects scanned
    QLabel* Label13 = nullptr;  // malware found
    QLabel* Label10 = nullptr;  // current object
    QProgressBar* fileprogress = nullptr;
    QProgressBar* progressbar = nullptr;
    QGroupBox* scanoptions_groupbox = nullptr;
    QRadioButton* smartscanbutton = nullptr;
    QLabel* smartscaninfolabel = nullptr;
    QRadioButton* fullscanbutton = nullptr;
    QLabel* fullscanbuttoninfolabel = nullptr;
    QPushButton* startbutton = nullptr;
    QPushButton* stopbutton = nullptr;
    QPushButton* pausebutton = nullptr;
    QPushButton* resumebutton = nullptr;
    QLabel* dragdropbutton = nullptr;

    // Options tab.
    QFrame* Panel9 = nullptr;
    QCheckBox* soundscb = nullptr;
    QCheckBox* livenewscb = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QCheckBox* heuristics = nullptr;
    scanner::StepSlider* JvxSlider1 = nullptr;
    QLabel* heuristicslabel = nullptr;
    QLabel* paranoidlabel = nullptr;
    QLabel* relaxedlabel = nullptr;

    // Report tab.
    QTreeWidget* report = nullptr;
    QLabel* reportitemcount = nullptr;
    QCheckBox* selectallreportcb = nullptr;
    QPushButton* repairbutton = nullptr;
    QPushButton* savereportbutton = nullptr;
    QPushButton* clearreportbutton = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* AddtoWhitelist1 = nullptr;
    QAction* JumptoLocation1 = nullptr;

    // Whitelist tab.
    QTableView* whitelistgrid = nullptr;
    QWidget* whitelistnav = nullptr;
    QPushButton* addfilebutton = nullptr;
    QPushButton* addfolderbutton = nullptr;
    QPushButton* whitelistremovebutton = nullptr;
    QPushButton* whitelistclearbutton = nullptr;

    // Quarantine tab.
    QTreeWidget* zipView = nullptr;
    QCheckBox* selectallquarantinecb = nullptr;
    QPushButton* qrestorebutton = nullptr;
    QPushButton* qdeletebutton = nullptr;

    // Log tab.
    QPlainTextEdit* logfile = nullptr;
    QPushButton* logcopytoclipboardbutton = nullptr;
    QPushButton* savelogfile = nullptr;

    // About tab.
    QFrame* Panel10 = nullptr;
    QLabel* Image2 = nullptr;  // the product logo
    scanner::ClickableLabel* Label16 = nullptr;
    QPushButton* submitmalwarebutton = nullptr;
    QPushButton* reportfalsepositivebutton = nullptr;
    QPushButton* creditsbutton = nullptr;

    // Timers: their handlers run on the window's thread.
    QTimer* savelog = nullptr;
    QTimer* clshow = nullptr;
    QTimer* elapsed = nullptr;

    // The quarantine archive, open from start-up to the end, and the repair's
    // progress window.
    std::unique_ptr<scanner::QuarantineArchive> ZipForge1;
    Tfquarantine* fquarantine = nullptr;

    // Dialogs and databases.
    scanner::TaskDialog taskdlg;
    scanner::FileDialogOptions SaveDialog1;    // the report
    scanner::FileDialogOptions SaveLogDialog;  // the session log
    scanner::FileDialogOptions AddFileOpenDialog;
    scanner::FileDialogOptions addfolderdialog;
    Tfcredits* fcredits = nullptr;
    std::unique_ptr<common::MalwareDatabase> database;
    std::unique_ptr<common::WhitelistDatabase> whitelistdb;
    scanner::WhitelistModel* whitelistds = nullptr;
    platform::WebCopy WebCopy1;
    Tfdbupdating* fdbupdating = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using CaptionTarget = std::pair<int, std::function<void(const QString&)>>;

    // Construction, by page.
    void createFrame();
    void createHomeTab();
    void createUpdateTab();
    void createScanTab();
    void createOptionsTab();
    void createReportTab();
    void createWhitelistTab();
    void createQuarantineTab();
    void createLogTab();
    void createAboutTab();
    void createComponents();
    void connectHandlers();
    void connectHomeHandlers();
    std::vector<CaptionTarget> captionTargets();

    // Runs a handler; an escaping exception becomes a "Debug" line.
    void guard(const std::function<void()>& handler);
    // Connects a signal to a handler run through guard().
    template <typename Sender, typename Signal>
    void on(Sender* sender, Signal signal, void (Tfnorvask::*handler)()) {
        connect(sender, signal, this, [this, handler] { guard([this, handler] { (this->*handler)(); }); });
    }
    // Carries a call out on the window's thread, after the calls posted before it.
    void post(std::function<void()> call);
    scanner::ScanStatus scanStatus_;
    QTimer* scanStatusTimer_ = nullptr;  // single shot

    scanner::TaskResult ShowTask(const QString& title, const QString& instruction, const QString& content,
                                 scanner::TaskIcon icon, scanner::TaskButtons buttons);
    QString text(int key) const;
    std::string logFileName() const;
    void readOptions();
    void fillLanguageList();
    void openDatabases();
    void activateFromSecondStart();
    // The update run of the Update button, once a real server is configured.
    void runUpdate();
    // Fetches the item with WebCopy1, with its progress dialog when asked.
    // Throws when the window closed before or during the download, which
    // ends the update run.
    void download(const platform::WebCopyItem& item, bool progressDialog);
    // Lets waiting messages run during an update; throws as download() does.
    void letUpdateMessagesRun();
    void ShowMessage(const QString& message);
    // UpdateDatabase from the unpacking of the package on.
    void applyDatabaseUpdate();
    void closeProgressWindow();
    void cancelSilentUpdate();
    void cancelDatabaseUpdate(const QString& message);
    void failDatabaseUpdate(const std::string& cause);

    scanner::ScanWorker& worker();
    // Stops a running scan and waits, handling window messages, until its
    // worker has ended.
    void stopAndWaitForWorker();
    bool freshEnoughToScan();
    // Takes in a database file that an update replaced; a new file that
    // cannot be opened is said once, and the open database stays in use.
    void reopenChangedDatabase();
    // Runs the worker over processlist and scanlist and waits for its end,
    // handling window messages. False when a newer run took over meanwhile
    // or the window is closing: this run then has no result step. The
    // command line's scan tells its end to the run's outcome.
    bool runWorkerAndWait(bool commandLineScan);
    void endCutShort(bool commandLineScan);
    // Logs, beeps and reports the run's result; false when it closed the window.
    bool resultStep(bool dropScan);
    // The window after a run's result: status text, options, buttons.
    void showIdle();
    void setScanButtons(bool start, bool stop, bool pause, bool resume);
    std::string commandLineText() const;
    // The worker's labels and bars: shown at most ten times a second while
    // they change, and once more when the run has ended.
    void wakeScanStatus(bool firstChange);
    void showScanStatus();

    // Opens the quarantine archive (FormCreate) and lists its entries.
    void openQuarantine();
    scanner::QuarantineArchive& quarantine();
    QTreeWidgetItem* addQuarantineRow(const std::string& entryName, const QDateTime& when);
    // Removes the checked rows of zipView, last to first.
    void deleteCheckedQuarantineRows();
    // Names in the content what the archive holds other than a restore or
    // delete meant: entries it kept (stayedTitle) and rows it held no entry for.
    void addArchiveMismatches(QStringList& content, const QString& stayedTitle, const QStringList& stayed,
                              const QStringList& missing);
    // The entry name (bytes) a quarantine row stands for.
    static std::string quarantineRowEntry(const QTreeWidgetItem* row);
    // Runs one archive operation over many entries with the progress window shown.
    template <typename Batch>
    auto runQuarantineBatch(const Batch& batch);

    // Asks for a file and saves to it; a failure is shown, naming the file and the reason.
    void saveToChosenFile(const scanner::FileDialogOptions& dialog, const std::function<void(const std::string&)>& save);

    std::vector<scanner::ReportRow> reportRows() const;
    // A report row's object path, byte for byte, and the digest found for it.
    static std::string reportObject(const QTreeWidgetItem* row);
    static std::string reportDigest(const QTreeWidgetItem* row);
    void updateReportCount();
    void showSelectedReportItem();

    // Rereads the whitelist view (not while detached) and stands on the row
    // (of the table's order) that currentRow gives after the reread.
    void refreshWhitelistView(const std::function<int()>& currentRow);
    int currentWhitelistRow() const;
    platform::Table& openWhitelistTable();
    void whitelistnavClick(QToolButton* button);
    void appendWhitelistRow(const std::string& path);
    // Adds the path unless a row holds exactly it; then the notice with the instruction text.
    void addWhitelistEntry(const std::string& path, int alreadyListedText);

    std::string appFolder_;
    std::vector<std::string> arguments_;  // the bytes as given: paths need not be UTF-8
    scanner::Dialogs& dialogs_;
    QTreeWidgetItem* storedRow_ = nullptr;  // the row that a running move's store event added
    // Unattended, what the log says goes to stdout too; a reader that does
    // not read holds neither the run nor the log, and a termination signal
    // ends the wait for a reader at the end.
    platform::BackgroundWriter printed_;
    scanner::SessionLog sessionlog_;
    scanner::LanguageTexts texts_;
    std::vector<CaptionTarget> captions_;
    QLabel* statusText_ = nullptr;
    QSortFilterProxyModel* whitelistsort_ = nullptr;
    platform::WindowClassEndpoint* classEndpoint_ = nullptr;
    std::unique_ptr<common::WhitelistDatabase> scanWhitelist_;
    std::string malwareFileName_;
    std::string whitelistFileName_;
    bool endRequested_ = false;
    std::vector<scanner::UnexaminedPath> unexamined_;  // path arguments of this run it cannot examine
    scanner::RunOutcome outcome_;
    bool updating_ = false;
    bool whitelistDetached_ = false;
    std::chrono::steady_clock::time_point starttime;
    std::atomic<int> runGeneration_{0};  // read by the worker's report rows
    // Last member: the worker ends before anything it reports to goes away.
    std::unique_ptr<scanner::ScanWorker> worker_;
};
