// Construction of the main window: frame, pages, controls and components.
#include "scanner/ui/fnorvask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <unistd.h>

#include "common/malware_db.h"
#include "common/whitelist.h"
#include "platform/window_messages.h"
#include "scanner/core/product_info.h"
#include "scanner/core/scan_worker.h"
#include "scanner/core/quarantine_archive.h"
#include "desktop/application.h"
#include "desktop/termination_signals.h"
#include "scanner/ui/fquarantine.h"
#include "scanner/ui/step_slider.h"
#include "scanner/ui/whitelist_model.h"

namespace {

// Size of the client area below the menu bar; the constructor adds the menu bar's height, e.g. 434
// + 22 = 456 for a 22-pixel bar.
constexpr int kClientWidth = 794;
constexpr int kClientHeight = 434;

// Captions and names are read as UTF-8, so the escaped byte sequences used for glyphs below become
// single characters.
QString Text(const char* text) { return QString::fromUtf8(text); }

// Sets the object name and gives back the same pointer, so a widget is created, named and stored
// in one expression; style-sheet selectors such as #Panel3 match this name.
template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(Text(name));
    return widget;
}

QLabel* NewLabel(const char* name, const char* caption = "") { return Named(new QLabel(Text(caption)), name); }
QPushButton* NewButton(const char* name) { return Named(new QPushButton, name); }
QCheckBox* NewCheckBox(const char* name, const char* caption) { return Named(new QCheckBox(Text(caption)), name); }

// A row of controls after a stretch, or before it when leading is set.
QHBoxLayout* ButtonRow(std::initializer_list<QWidget*> leading, std::initializer_list<QWidget*> trailing) {
    auto* row = new QHBoxLayout;
    for (QWidget* widget : leading) row->addWidget(widget);
    // The stretch takes all spare width, so the trailing widgets sit at the right edge; with no
    // leading widgets, as on the Log tab, the whole row is right-aligned.
    row->addStretch();
    for (QWidget* widget : trailing) row->addWidget(widget);
    return row;
}

// Builds a flat, read-only list whose rows are selected whole and one at a time; sorting is off,
// so rows stay in insertion order unless the caller turns it on, as the Quarantine tab does.
QTreeWidget* NewList(const char* name, const QStringList& columns) {
    auto* list = Named(new QTreeWidget, name);
    list->setColumnCount(static_cast<int>(columns.size()));
    list->setHeaderLabels(columns);
    list->setRootIsDecorated(false);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSortingEnabled(false);
    return list;
}

}  // namespace

// Builds every page, the timers and the helper windows, then the caption table and the signal
// connections, and sizes and centres the window. It then routes the session log to the Log tab,
// and to stdout when unattended. Only after that does it run FormCreate and start the log-saving
// timer.
Tfnorvask::Tfnorvask(std::string appFolder, std::vector<std::string> arguments, scanner::Dialogs& dialogs,
                     QWidget* parent)
    : QMainWindow(parent),
      taskdlg(dialogs, this),
      SaveDialog1{Text("Save Report"), Text("Text (*.txt)"), Text("txt")},
      SaveLogDialog{Text("Save Log"), Text("Text (*.txt)"), Text("txt")},
      AddFileOpenDialog{Text("Add file to whitelist"), Text("All Files (*)"), QString()},
      appFolder_(std::move(appFolder)),
      arguments_(std::move(arguments)),
      dialogs_(dialogs),
      printed_(STDOUT_FILENO, std::chrono::seconds(2), desktop::TerminationSignals::caughtDescriptor()) {
    setObjectName(Text("fnorvask"));
    setWindowTitle(QString::fromUtf8(scanner::kProductDescription.data(), scanner::kProductDescription.size()));
    // CustomizeWindowHint limits the frame to the listed buttons, so this fixed-size window has no
    // maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // createFrame must come first: it makes PageControl1 and the empty page widgets that the
    // create*Tab functions fill.
    createFrame();
    createHomeTab();
    createUpdateTab();
    createScanTab();
    createOptionsTab();
    createReportTab();
    createWhitelistTab();
    createQuarantineTab();
    createLogTab();
    createAboutTab();
    // Timers and the class endpoint are made after the pages; connectHandlers needs both, and also
    // the language combo made by createHomeTab.
    createComponents();
    captions_ = captionTargets();
    connectHandlers();

    setAcceptDrops(true);
    setFixedSize(kClientWidth, kClientHeight + MainMenu1->sizeHint().height());
    // Centred on the available area of the window's screen; skipped when no screen is known.
    if (const QScreen* display = screen()) move(display->availableGeometry().center() - rect().center());

    // The Log tab is appended through post(), which queues each line on the window's thread in the
    // order the listener received them.
    sessionlog_.setListener([this](const std::string& category, const std::string& line) {
        // Nobody sees the window of an unattended run: what it found and what
        // its dialogs said also go to stdout (cron mails it), in log order.
        if (unattended && category != "Session" && category != "Startup")
            printed_.write(line + '\n');
        // The line is copied into the queued call, since the listener's string argument is only
        // valid during this call.
        post([this, line = QString::fromStdString(line)] { logfile->appendPlainText(line); });
    });
    // With any argument a command-line run is expected, and the outcome is told so before
    // FormCreate runs.
    if (!arguments_.empty()) outcome_.oweRun();
    // Through guard, an exception from FormCreate becomes a Debug log line and the constructor
    // still completes.
    guard([this] { FormCreate(); });
    // Started last, so its one-second ticks reach savelogTimer only after FormCreate has run.
    savelog->start();
}

// The worker is ended first, before anything it reports to is torn down; the listener is then
// cleared so lines logged while the members are destroyed no longer reach logfile or printed_.
Tfnorvask::~Tfnorvask() {
    worker_.reset();
    sessionlog_.setListener({});
}

void Tfnorvask::createFrame() {
    // menuBar() creates the bar on its first call; its height is later added to the window's fixed
    // height.
    MainMenu1 = Named(menuBar(), "MainMenu1");
    File1 = Named(MainMenu1->addMenu(Text("&File")), "File1");
    Exit1 = Named(File1->addAction(Text("Exit")), "Exit1");
    // Help is an action on the bar itself, not a menu, so one click triggers it.
    Help1 = Named(MainMenu1->addAction(Text("&Help")), "Help1");

    auto* client = new QWidget;
    auto* layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Panel3 = Named(new QFrame, "Panel3");
    Panel3->setFixedHeight(41);
    Panel3->setAutoFillBackground(true);
    // The #Panel3 selector matches only because the object name was set just above, and it gives
    // the blue background to the frame alone, not to the label inside it.
    Panel3->setStyleSheet(Text("#Panel3 { background: #1c3f6e; }"));
    // Shows windowTitle(), which the constructor sets before createFrame runs; swapping those
    // calls would leave the banner empty.
    Image1 = Named(new QLabel(windowTitle()), "Image1");
    Image1->setStyleSheet(Text("color: white; font-weight: bold; font-size: 16pt;"));
    auto* banner = new QHBoxLayout(Panel3);
    banner->setContentsMargins(12, 0, 0, 0);
    banner->addWidget(Image1);
    layout->addWidget(Panel3);

    PageControl1 = Named(new QTabWidget, "PageControl1");
    // The tab pages' widgets inherit this font unless they set their own.
    PageControl1->setFont(QFont(Text("Tahoma"), 8));
    layout->addWidget(PageControl1, 1);
    setCentralWidget(client);

    // Creates each page, stores it in the referenced member and appends its tab, so the tab
    // indices follow the call order: Home is 0 and About is 8.
    auto addPage = [this](QWidget*& page, const char* name, const char* caption) {
        page = Named(new QWidget, name);
        PageControl1->addTab(page, Text(caption));
    };
    addPage(Hometab, "Hometab", "Home");
    addPage(updatetab, "updatetab", "Update");
    addPage(scanpage, "scanpage", "Scan");
    addPage(optionstab, "optionstab", "Options");
    addPage(reportpage, "reportpage", "Report");
    addPage(whitelisttab, "whitelisttab", "Whitelist");
    addPage(quarantinetab, "quarantinetab", "Quarantine");
    addPage(logtab, "logtab", "Log");
    addPage(abouttab, "abouttab", "About");

    StatusBar1 = Named(statusBar(), "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    statusText_ = new QLabel;
    // StatusText and SetStatusText read and write this permanent label, and stretch 1 lets it fill
    // the bar's width.
    StatusBar1->addWidget(statusText_, 1);
}

void Tfnorvask::createUpdateTab() {
    databaseversionlabel = NewLabel("databaseversionlabel", "Database version: ");
    entrieslabel = NewLabel("entrieslabel", "Entries: ");
    lastupdatelabel = NewLabel("lastupdatelabel", "Last update: ");
    dbver2 = NewLabel("dbver2");
    entries2 = NewLabel("entries2");
    lastupdate = NewLabel("lastupdate");
    checkupdatebutton = NewButton("checkupdatebutton");

    // Three caption and value rows with the button in row 3; column 1 and the empty row 4 stretch,
    // so the values take the spare width and everything stays at the top.
    auto* layout = new QGridLayout(updatetab);
    layout->addWidget(databaseversionlabel, 0, 0);
    layout->addWidget(dbver2, 0, 1);
    layout->addWidget(entrieslabel, 1, 0);
    layout->addWidget(entries2, 1, 1);
    layout->addWidget(lastupdatelabel, 2, 0);
    layout->addWidget(lastupdate, 2, 1);
    layout->addWidget(checkupdatebutton, 3, 0);
    layout->setColumnStretch(1, 1);
    layout->setRowStretch(4, 1);
}

void Tfnorvask::createScanTab() {
    elapsedtimelabel = NewLabel("elapsedtimelabel", "Elapsed time: ");
    objectsscannedlabel = NewLabel("objectsscannedlabel", "Objects scanned: ");
    malwarefoundlabel = NewLabel("malwarefoundlabel", "Malware Found: ");
    currentobjectlabel = NewLabel("currentobjectlabel", "Current Object: ");
    fileprogresslabel = NewLabel("fileprogresslabel", "File Progress: ");
    archiveprogresslabel = NewLabel("archiveprogresslabel", "Archive Progress: ");
    Label5 = NewLabel("Label5", "N/A");
    Label8 = NewLabel("Label8", "N/A");
    Label13 = NewLabel("Label13", "N/A");
    Label10 = NewLabel("Label10", "N/A");
    // Lets the current-object label shrink below its text, so a long path cannot widen the column
    // in the fixed-size window.
    Label10->setMinimumWidth(1);
    fileprogress = Named(new QProgressBar, "fileprogress");
    progressbar = Named(new QProgressBar, "progressbar");
    for (QProgressBar* bar : {fileprogress, progressbar}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }

    auto* values = new QGridLayout;
    const std::pair<QLabel*, QWidget*> rows[] = {{elapsedtimelabel, Label5},     {objectsscannedlabel, Label8},
                                                 {malwarefoundlabel, Label13},   {currentobjectlabel, Label10},
                                                 {fileprogresslabel, fileprogress}, {archiveprogresslabel, progressbar}};
    int row = 0;
    // row ends at 6, one past the six rows, and that empty row takes the spare height.
    for (const auto& [caption, value] : rows) {
        values->addWidget(caption, row, 0);
        values->addWidget(value, row++, 1);
    }
    values->setColumnStretch(1, 1);
    values->setRowStretch(row, 1);

    scanoptions_groupbox = Named(new QGroupBox(Text("Scan Options")), "scanoptions_groupbox");
    smartscanbutton = Named(new QRadioButton(Text("Smart Scan")), "smartscanbutton");
    // Both radio buttons have the group box as parent, so they exclude each other, and Smart Scan
    // starts selected.
    smartscanbutton->setChecked(true);
    smartscaninfolabel =
        NewLabel("smartscaninfolabel", "Smart Scan scans only the areas where malware is known to hide.");
    fullscanbutton = Named(new QRadioButton(Text("Full Scan")), "fullscanbutton");
    fullscanbuttoninfolabel = NewLabel("fullscanbuttoninfolabel", "Full Scan completely scans the drives you select.");
    for (QLabel* info : {smartscaninfolabel, fullscanbuttoninfolabel}) info->setWordWrap(true);
    auto* options = new QVBoxLayout(scanoptions_groupbox);
    for (QWidget* widget : std::initializer_list<QWidget*>{smartscanbutton, smartscaninfolabel, fullscanbutton,
                                                           fullscanbuttoninfolabel})
        options->addWidget(widget);
    options->addStretch();
    scanoptions_groupbox->setFixedWidth(260);

    startbutton = NewButton("startbutton");
    stopbutton = NewButton("stopbutton");
    pausebutton = NewButton("pausebutton");
    resumebutton = NewButton("resumebutton");
    // Only Start is usable until a scan runs.
    for (QPushButton* button : {stopbutton, pausebutton, resumebutton}) button->setEnabled(false);
    // A label, not a button: the drop is taken by the window's dropEvent, and the tooltip says
    // where to drop.
    dragdropbutton = NewLabel("dragdropbutton", "\xE2\x87\xA9");
    dragdropbutton->setToolTip(Text("Drag and drop file(s) here to be scanned."));

    auto* top = new QHBoxLayout;
    top->addLayout(values, 1);
    top->addWidget(scanoptions_groupbox);
    auto* layout = new QVBoxLayout(scanpage);
    layout->addLayout(top, 1);
    layout->addLayout(ButtonRow({startbutton, stopbutton, pausebutton, resumebutton}, {dragdropbutton}));
}

void Tfnorvask::createOptionsTab() {
    Panel9 = Named(new QFrame, "Panel9");
    soundscb = NewCheckBox("soundscb", "Sounds");
    livenewscb = NewCheckBox("livenewscb", "Check for Live News");
    for (QCheckBox* box : {soundscb, livenewscb}) box->setChecked(true);
    GroupBox1 = Named(new QGroupBox, "GroupBox1");
    heuristics = NewCheckBox("heuristics", "Use Heuristics; Note that this may produce false positives!");
    heuristics->setChecked(true);
    JvxSlider1 = Named(new scanner::StepSlider(50, 100, 5), "JvxSlider1");
    // Starts at 85, and heuristicslabel is given the same text so that both agree before the
    // slider first changes.
    JvxSlider1->setValue(85);
    heuristicslabel = NewLabel("heuristicslabel", "85");
    // A minimum width keeps the slider row steady as the shown value changes between two and three
    // digits.
    heuristicslabel->setMinimumWidth(30);
    paranoidlabel = NewLabel("paranoidlabel");
    relaxedlabel = NewLabel("relaxedlabel");

    auto* group = new QVBoxLayout(GroupBox1);
    group->addWidget(heuristics);
    auto* slider = new QHBoxLayout;
    slider->addWidget(JvxSlider1, 1);
    slider->addWidget(heuristicslabel);
    group->addLayout(slider);
    group->addLayout(ButtonRow({paranoidlabel}, {relaxedlabel}));

    auto* panel = new QVBoxLayout(Panel9);
    panel->addWidget(soundscb);
    panel->addWidget(livenewscb);
    panel->addWidget(GroupBox1);
    panel->addStretch();
    auto* layout = new QVBoxLayout(optionstab);
    layout->addWidget(Panel9);
}

void Tfnorvask::createReportTab() {
    report = NewList("report", {Text("Object"), Text("Malware Name")});
    report->setColumnWidth(0, 300);
    report->setColumnWidth(1, 300);
    // connectHandlers answers the request by popping PopupMenu1 at the clicked point.
    report->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse events arrive at the viewport, not at the tree widget itself, so the filter is
    // installed there; eventFilter handles them.
    report->viewport()->installEventFilter(this);
    // Parented to the list, so the menu is deleted with it.
    PopupMenu1 = Named(new QMenu(report), "PopupMenu1");
    AddtoWhitelist1 = Named(PopupMenu1->addAction(Text("Add to Whitelist")), "AddtoWhitelist1");
    JumptoLocation1 = Named(PopupMenu1->addAction(Text("&Jump to Location")), "JumptoLocation1");

    reportitemcount = NewLabel("reportitemcount", "0 items");
    selectallreportcb = NewCheckBox("selectallreportcb", "Select All");
    repairbutton = NewButton("repairbutton");
    savereportbutton = NewButton("savereportbutton");
    clearreportbutton = NewButton("clearreportbutton");

    auto* layout = new QVBoxLayout(reportpage);
    layout->addWidget(report, 1);
    layout->addLayout(
        ButtonRow({selectallreportcb, reportitemcount}, {repairbutton, savereportbutton, clearreportbutton}));
}

void Tfnorvask::createWhitelistTab() {
    whitelistds = new scanner::WhitelistModel(this);
    // The grid shows the model through a sort proxy, so sorting by a header click never reorders
    // the model itself.
    whitelistsort_ = new QSortFilterProxyModel(this);
    whitelistsort_->setSourceModel(whitelistds);
    whitelistgrid = Named(new QTableView, "whitelistgrid");
    whitelistgrid->setModel(whitelistsort_);
    whitelistgrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    whitelistgrid->setSelectionMode(QAbstractItemView::SingleSelection);
    whitelistgrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    whitelistgrid->verticalHeader()->setFixedWidth(20);
    whitelistgrid->horizontalHeader()->setStretchLastSection(true);
    // Must come before setSortingEnabled, which sorts at once by the indicator's section; section
    // -1 leaves the rows unsorted.
    whitelistgrid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);  // the table's own order
    whitelistgrid->setSortingEnabled(true);

    whitelistnav = Named(new QWidget, "whitelistnav");
    auto* nav = new QHBoxLayout(whitelistnav);
    nav->setContentsMargins(0, 0, 0, 0);
    nav->setSpacing(0);
    // Each name is both the button's object name and its tooltip; whitelistnavClick receives the
    // clicked button itself.
    const std::pair<const char*, const char*> buttons[] = {
        {"First", "|\xE2\x97\x80"}, {"Prior", "\xE2\x97\x80"}, {"Next", "\xE2\x96\xB6"},
        {"Last", "\xE2\x96\xB6|"},  {"Refresh", "\xE2\x9F\xB3"}};
    for (const auto& [name, glyph] : buttons) {
        auto* button = Named(new QToolButton, name);
        button->setText(Text(glyph));
        button->setToolTip(Text(name));
        nav->addWidget(button);
    }

    addfilebutton = NewButton("addfilebutton");
    addfolderbutton = NewButton("addfolderbutton");
    whitelistremovebutton = NewButton("whitelistremovebutton");
    whitelistclearbutton = NewButton("whitelistclearbutton");

    auto* layout = new QVBoxLayout(whitelisttab);
    layout->addWidget(whitelistgrid, 1);
    layout->addLayout(
        ButtonRow({whitelistnav}, {addfilebutton, addfolderbutton, whitelistremovebutton, whitelistclearbutton}));
}

void Tfnorvask::createQuarantineTab() {
    zipView = NewList("zipView", {Text("Date"), Text("Filename"), Text("Folder")});
    zipView->setSortingEnabled(true);
    // Sorting is on only to keep this one order: column 0, ascending, which the list also applies
    // to each row added later.
    zipView->sortByColumn(0, Qt::AscendingOrder);
    zipView->header()->setSectionsClickable(false);  // always in the Date column's text order
    zipView->header()->setSortIndicatorShown(false);
    zipView->setColumnWidth(0, 150);
    zipView->setColumnWidth(1, 180);
    selectallquarantinecb = NewCheckBox("selectallquarantinecb", "Select All");
    qrestorebutton = NewButton("qrestorebutton");
    qdeletebutton = NewButton("qdeletebutton");

    auto* layout = new QVBoxLayout(quarantinetab);
    layout->addWidget(zipView, 1);
    layout->addLayout(ButtonRow({selectallquarantinecb}, {qrestorebutton, qdeletebutton}));
}

void Tfnorvask::createLogTab() {
    logfile = Named(new QPlainTextEdit, "logfile");
    logfile->setReadOnly(true);
    // No wrapping and permanent scroll bars, so each log line stays on one row.
    logfile->setLineWrapMode(QPlainTextEdit::NoWrap);
    logfile->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logfile->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logcopytoclipboardbutton = NewButton("logcopytoclipboardbutton");
    savelogfile = NewButton("savelogfile");

    auto* layout = new QVBoxLayout(logtab);
    layout->addWidget(logfile, 1);
    layout->addLayout(ButtonRow({}, {logcopytoclipboardbutton, savelogfile}));
}

void Tfnorvask::createComponents() {
    // All three named timers tick once a second; none is started here, and the constructor starts
    // savelog.
    auto newTimer = [this](const char* name) {
        auto* timer = Named(new QTimer(this), name);
        timer->setInterval(1000);
        return timer;
    };
    savelog = newTimer("savelog");
    clshow = newTimer("clshow");
    elapsed = newTimer("elapsed");
    // Single shot at 100 ms, so the scan labels and bars are refreshed at most ten times a second.
    scanStatusTimer_ = new QTimer(this);
    scanStatusTimer_->setSingleShot(true);
    scanStatusTimer_->setInterval(100);

    fquarantine = new Tfquarantine(this);
    // A second start of the program reaches this endpoint through the main window class name,
    // which ends in activateFromSecondStart run through guard.
    classEndpoint_ = new platform::WindowClassEndpoint(std::string(scanner::kMainWindowClass), this);
    connect(classEndpoint_, &platform::WindowClassEndpoint::activateRequested, this,
            [this] { guard([this] { activateFromSecondStart(); }); });
}

void Tfnorvask::connectHandlers() {
    // on() wraps each handler in guard, so an exception in any of them becomes a Debug log line
    // instead of leaving the event loop.
    on(Exit1, &QAction::triggered, &Tfnorvask::Exit1Click);
    on(savelog, &QTimer::timeout, &Tfnorvask::savelogTimer);
    on(clshow, &QTimer::timeout, &Tfnorvask::clshowTimer);
    on(startbutton, &QPushButton::clicked, &Tfnorvask::startbuttonClick);
    on(stopbutton, &QPushButton::clicked, &Tfnorvask::stopbuttonClick);
    on(pausebutton, &QPushButton::clicked, &Tfnorvask::pausebuttonClick);
    on(resumebutton, &QPushButton::clicked, &Tfnorvask::resumebuttonClick);
    on(elapsed, &QTimer::timeout, &Tfnorvask::elapsedTimer);
    on(scanStatusTimer_, &QTimer::timeout, &Tfnorvask::showScanStatus);
    on(checkupdatebutton, &QPushButton::clicked, &Tfnorvask::checkupdatebuttonClick);
    // WebCopy1 reports through callbacks rather than signals; they forward to the window's
    // handlers.
    WebCopy1.onError = [this](int code, const std::string& info) { WebCopy1ErrorInfo(code, info); };
    WebCopy1.onUrlNotFound = [this](const std::string& url) { WebCopy1URLNotFound(url); };
    // The default end asks the application's event loop to exit with code 0; as a member it can be
    // replaced.
    endProgram = [] { QCoreApplication::exit(0); };

    on(languagecombo, &QComboBox::activated, &Tfnorvask::languagecomboSelect);
    // clicked fires on user clicks only, so setting these boxes from code does not run the
    // handlers.
    on(soundscb, &QCheckBox::clicked, &Tfnorvask::soundscbClick);
    on(livenewscb, &QCheckBox::clicked, &Tfnorvask::livenewscbClick);
    on(JvxSlider1, &scanner::StepSlider::stepValueChanged, &Tfnorvask::JvxSlider1Change);
    // toggled, unlike clicked, also fires when code sets the box, so scanoptions follows every
    // change; the plain assignment needs no guard.
    connect(heuristics, &QCheckBox::toggled, this, [this](bool checked) { scanoptions.heuristics = checked; });

    on(savelogfile, &QPushButton::clicked, &Tfnorvask::savelogfileClick);
    on(logcopytoclipboardbutton, &QPushButton::clicked, &Tfnorvask::logcopytoclipboardbuttonClick);

    on(repairbutton, &QPushButton::clicked, &Tfnorvask::RepairbuttonClick);
    on(qrestorebutton, &QPushButton::clicked, &Tfnorvask::qrestorebuttonClick);
    on(qdeletebutton, &QPushButton::clicked, &Tfnorvask::qdeletebuttonClick);
    on(selectallquarantinecb, &QCheckBox::clicked, &Tfnorvask::selectallquarantinecbClick);
    on(savereportbutton, &QPushButton::clicked, &Tfnorvask::savereportbuttonClick);
    on(clearreportbutton, &QPushButton::clicked, &Tfnorvask::clearreportbuttonClick);
    on(selectallreportcb, &QCheckBox::clicked, &Tfnorvask::selectallreportcbClick);
    on(JumptoLocation1, &QAction::triggered, &Tfnorvask::JumptoLocation1Click);
    on(AddtoWhitelist1, &QAction::triggered, &Tfnorvask::AddtoWhitelist1Click);
    connect(report, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu1->popup(report->viewport()->mapToGlobal(pos)); });

    on(addfilebutton, &QPushButton::clicked, &Tfnorvask::addfilebuttonClick);
    on(addfolderbutton, &QPushButton::clicked, &Tfnorvask::addfolderbuttonClick);
    on(whitelistremovebutton, &QPushButton::clicked, &Tfnorvask::whitelistremovebuttonClick);
    on(whitelistclearbutton, &QPushButton::clicked, &Tfnorvask::whitelistclearbuttonClick);
    // Covers the five navigation buttons made in createWhitelistTab; the lambda passes the clicked
    // one along.
    for (auto* button : whitelistnav->findChildren<QToolButton*>())
        connect(button, &QToolButton::clicked, this,
                [this, button] { guard([this, button] { whitelistnavClick(button); }); });
    connectHomeHandlers();
}

// desktop::RunGuarded runs the handler and hands an escaping exception's message to
// MadExceptionHandler1Exception.
void Tfnorvask::guard(const std::function<void()>& handler) {
    desktop::RunGuarded(handler, [this](const std::string& message) { MadExceptionHandler1Exception(message); });
}

void Tfnorvask::post(std::function<void()> call) {
    // A queued call on this object runs on the window's thread after the events already waiting,
    // and Qt drops it if the window is destroyed first.
    QMetaObject::invokeMethod(this, [this, call = std::move(call)] { guard(call); }, Qt::QueuedConnection);
}

QString Tfnorvask::StatusText() const { return statusText_->text(); }

void Tfnorvask::SetStatusText(const QString& text) { statusText_->setText(text); }

bool Tfnorvask::eventFilter(QObject* watched, QEvent* event) {
    // Only the report list's viewport is watched; every other object passes straight to the base
    // class.
    if (watched == report->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            // The event is not consumed: after reportDblClick it still goes on to the list.
            guard([this] { reportDblClick(); });
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
            // A click on the empty part of the list keeps the selected row.
            if (!report->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) return true;
            break;
        default:
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
