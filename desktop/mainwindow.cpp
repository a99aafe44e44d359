/*
 * Builds and runs the desktop window that ties together a print listener, its settings, its log
 * and the control of a system service. The constructor fills in the system's own parts where none
 * were handed in, then creates the controls, connects them and loads the settings. Events reach
 * their handlers mostly through guarded, which turns an exception into an error box. Connections
 * are served through the JobHost calls, which cross into the window's thread before touching a
 * control. Several button captions double as state: handlers compare them to choose between start
 * and stop or install and uninstall, so captions and comparisons must change together.
 */
#include "desktop/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QFocusEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <thread>

#include "job/logline.h"
#include "platform/text.h"
#include "platform/textfile.h"
#include "servicectl/serviceunit.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::desktop {

namespace {

// The length is passed explicitly because a string_view need not end in a null character.
QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Cuts a text to at most `limit` UTF-16 units without splitting a surrogate pair.
QString cutTo(QString text, int limit)
{
    if (text.size() <= limit)
        return text;
    text.truncate(limit);
    // If the cut fell between the halves of a pair, the high half now stands last and goes too.
    // With a limit of 127 and a pair at units 126 and 127 (counted from 0), 126 units remain.
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// The tray icon's picture: a small printer.
QIcon trayPicture()
{
    QPixmap pixmap(32, 32);
    // A new pixmap has undefined content, so it is cleared before the shapes are drawn; whatever
    // they do not cover stays transparent.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9.5, 2.5, 13, 10));      // paper going in
    p.setBrush(QColor(0x2e, 0x6d, 0xb4));
    p.drawRoundedRect(QRectF(2.5, 10.5, 27, 13), 3, 3);  // body
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8.5, 19.5, 15, 10));     // paper coming out
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1));
    p.drawLine(QPointF(11, 23), QPointF(21, 23));
    p.drawLine(QPointF(11, 26), QPointF(19, 26));
    p.setBrush(QColor(0x7c, 0xe0, 0x7c));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(23, 13, 4, 4));       // lamp
    // The painter has to let go of the pixmap before the icon takes it over.
    p.end();
    return QIcon(pixmap);
}

} // namespace

QString programTitle(std::string_view programFile)
{
    // Dropping as many characters as the folder part has leaves the bare file name.
    // "LINTRADESK.exe" becomes "LINTRADESK" and then "Lintradesk"; without a dot, find gives npos
    // and the whole name is kept.
    std::string_view name = programFile.substr(platform::folderOfPath(programFile).size());
    name = name.substr(0, name.find('.'));
    QString title = qs(name);
    if (title.size() > 1)
        title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString standardErrorText(const QString& message)
{
    // Letters and digits lie above the full stop, so "Access denied" gains one, while a message
    // ending in "!", ")" or a full stop stays as it is. A question mark also lies above it and is
    // followed by a stop. An empty message stays empty.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void fillPrinterList(QStringList& list, platform::Spooler& spooler)
{
    list.clear();
    for (const std::string& name : spooler.printerNames())
        list.append(qs(name));
}

QStringList logFileLines(const std::string& bytes)
{
    std::optional<std::string> text = platform::decodeWithByteOrderMark(bytes);
    // Without a mark the bytes are converted to UTF-8 here, so the splitting below deals with one
    // encoding in either case.
    if (!text)
        text = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size())).toStdString();
    QStringList lines;
    platform::forEachLine(*text, [&](std::string_view line) { lines.append(qs(line)); });
    return lines;
}

std::optional<platform::ProgramReport> runHidden(const std::string& commandLine,
                                                platform::ProgramRunner& runner)
{
    // The callback handles user input as well, so other handlers of the window can run before this
    // call returns. Callers must not assume that the controls are unchanged afterwards.
    return runner.runAndWait(std::string(platform::trimControl(commandLine)),
                             [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

// ---------------------------------------------------------------------------

void MouseUpCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first because it toggles the box; handlers of mouseUp read isChecked and
    // must see the new value.
    QCheckBox::mouseReleaseEvent(event);
    emit mouseUp();
}

void ExitEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A popup, such as the edit's own context menu, takes the focus only for a while, so that does
    // not count as leaving the field either.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit exited();
}

MinimizeWatcher::MinimizeWatcher(QWidget* window) : QObject(window)
{
    // The window is the parent and so owns the watcher; the filter lets it see the window's events
    // before the window does.
    setObjectName(QStringLiteral("minimizeWatcher"));
    window->installEventFilter(this);
}

bool MinimizeWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto* window = static_cast<QWidget*>(watched);
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Only the step from not minimized to minimized counts. Another state change while the
        // window is already minimized has the old flag set and emits nothing.
        if (window->isMinimized() && !(change->oldState() & Qt::WindowMinimized))
            emit minimized();
    }
    // False lets the event travel on, so the window still handles its own state change.
    return false;
}

// ---------------------------------------------------------------------------

MainWindow::MainWindow(DesktopEnvironment environment)
    : listener(environment.sockets ? *environment.sockets : platform::systemSockets()),
      spooler_(environment.spooler ? *environment.spooler : platform::systemSpooler()),
      files_(environment.files ? *environment.files : platform::systemFileSystem()),
      process_(environment.process ? *environment.process : platform::systemProcess()),
      clock_(environment.clock ? *environment.clock : platform::systemClock()),
      scm_(environment.scm ? *environment.scm : platform::systemServiceManager()),
      runner_(environment.runner ? *environment.runner : platform::systemProgramRunner()),
      autostart_(environment.autostart ? *environment.autostart : platform::systemAutostart()),
      trayAvailable_(environment.trayAvailable
                         ? std::move(environment.trayAvailable)
                         : std::function<bool()>([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
{
    // The path comes first because the title, the settings path, the log file and the service
    // program are all derived from it, some of them already during this constructor.
    programFile_ = process_.programFilePath();
    title_ = programTitle(programFile_);

    // This holds until startActionTriggered takes the port from the edit field.
    listener.port = settings::kDefaultPort;
    listener.onConnection = [this](platform::Connection& c) { serveConnection(c); };
    // A stop waits for the workers while it keeps answering their printer
    // requests (and runs their log steps); user input waits until it is done.
    // Plain event processing, not a nested loop: it works as well when the
    // window is destroyed after the application's loop has ended.
    listener.onStopWait = [](std::chrono::milliseconds wait) {
        // One call lasts about 20 ms at most, plus the time the events themselves take: a wait of
        // 100 ms is cut to 20, one of 5 ms stays 5. The loop tests at its end, so events are
        // processed at least once even for a wait of zero.
        const auto until = std::chrono::steady_clock::now() + std::min(wait, std::chrono::milliseconds(20));
        do {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
    };

    advertiser_ = std::make_unique<job::Advertiser>(
        environment.dnssd ? *environment.dnssd : platform::systemDnsSd(), spooler_,
        [this](const std::string& message) {
            // The message is queued rather than written at once, so the log view is touched only
            // from the window's thread. The time stamp is taken when the step runs, not when the
            // message arose.
            queueLogStep([this, message] { logSink(job::dateTimeText(clock_, clock_.now()) + " " + message); });
        });

    // The controls must exist before they can be connected, and both must be done before onCreate
    // fills them.
    buildWindow();
    connectHandlers();
    trayIcon->show();

    // An error during loading is shown in a box and the constructor still completes, but the steps
    // of onCreate after the failing one are skipped.
    guarded([this] { onCreate(); });
}

MainWindow::~MainWindow()
{
    // The listener stops while every control still exists, so a printer
    // request under way is answered; log steps queued for the window after
    // this are dropped with it.
    advertiser_.reset();
    // An exception that left a destructor would end the program through std::terminate, so a
    // failing stop is swallowed.
    try {
        listener.setActive(false);
    } catch (...) {
    }
}

void MainWindow::buildWindow()
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("lintradesk, ") + QString::fromLatin1(kWebAddress));
    // With CustomizeWindowHint the window gets just the parts listed here; there is no maximize
    // button among them, which suits the fixed positions of the controls.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    QFont font(QStringLiteral("Segoe UI"));
    font.setPointSize(9);
    setFont(font);
    setWindowIcon(trayPicture());

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    pages = new QTabWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    settingsPage = new QWidget;
    settingsPage->setObjectName(QStringLiteral("settingsPage"));
    logPage = new QWidget;
    logPage->setObjectName(QStringLiteral("logPage"));
    servicePage = new QWidget;
    servicePage->setObjectName(QStringLiteral("servicePage"));
    pages->addTab(settingsPage, QStringLiteral("nastavení"));
    pages->addTab(logPage, QStringLiteral("log"));
    pages->addTab(servicePage, QStringLiteral("služba"));
    outer->addWidget(pages, 1);

    statusLine = new QStatusBar(this);
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusLine->setFixedHeight(19);
    outer->addWidget(statusLine);

    // "nastavení": controls at their design places.
    printerLabel = new QLabel(QStringLiteral("seznam tiskáren"), settingsPage);
    printerLabel->setObjectName(QStringLiteral("printerLabel"));
    printerLabel->move(3, 16);
    printerLabel->adjustSize();

    printerBox = new QComboBox(settingsPage);
    printerBox->setObjectName(QStringLiteral("printerBox"));
    // This has to come before the completer calls below: a combo box has a completer only once it
    // is editable, and completer() would return null.
    printerBox->setEditable(true);
    // Typed text stays in the edit part only, so the list keeps holding just the printers the
    // spooler reported.
    printerBox->setInsertPolicy(QComboBox::NoInsert);
    printerBox->completer()->setCompletionMode(QCompleter::InlineCompletion);
    printerBox->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    printerBox->setGeometry(3, 32, 249, 23);

    portLabel = new QLabel(QStringLiteral("port"), settingsPage);
    portLabel->setObjectName(QStringLiteral("portLabel"));
    portLabel->move(272, 14);
    portLabel->adjustSize();
    portEdit = new ExitEdit(settingsPage);
    portEdit->setObjectName(QStringLiteral("portEdit"));
    portEdit->setGeometry(272, 32, 121, 23);
    portLabel->setBuddy(portEdit);

    autoStartBox = new MouseUpCheckBox(QStringLiteral("automaticky spustit server"), settingsPage);
    autoStartBox->setObjectName(QStringLiteral("autoStartBox"));
    autoStartBox->move(272, 88);
    autoStartBox->adjustSize();
    startWithSystemBox = new MouseUpCheckBox(QStringLiteral("po spuštění windows"), settingsPage);
    startWithSystemBox->setObjectName(QStringLiteral("startWithSystemBox"));
    startWithSystemBox->move(272, 120);
    startWithSystemBox->adjustSize();

    actions = new QObject(this);
    actions->setObjectName(QStringLiteral("actions"));
    startAction = new QAction(QStringLiteral("start"), actions);
    startAction->setObjectName(QStringLiteral("startAction"));
    // The caption is copied once. Later changes go to the button alone, and startActionTriggered
    // reads the button, not the action.
    startButton = new QPushButton(startAction->text(), settingsPage);
    startButton->setObjectName(QStringLiteral("startButton"));
    startButton->setGeometry(3, 84, 75, 25);

    // "log": the view fills its page.
    auto* logLayout = new QVBoxLayout(logPage);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logView = new QPlainTextEdit(logPage);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The bars are hidden, yet their objects still exist and hold the scroll position, which
    // logSink uses to follow the end.
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logView->setFont(font);
    logLayout->addWidget(logView);

    // "služba"
    serviceStateLabel = new QLabel(QStringLiteral("... zjišťuje se stav služby"), servicePage);
    serviceStateLabel->setObjectName(QStringLiteral("serviceStateLabel"));
    serviceStateLabel->setGeometry(136, 24, 320, 17);
    refreshButton = new QPushButton(QStringLiteral("aktualizovat"), servicePage);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setGeometry(16, 20, 89, 25);
    // This first caption matches neither word that serviceButtonClicked looks for;
    // refreshServiceState sets one of them once the service is found running, stopped or paused.
    serviceButton = new QPushButton(QStringLiteral("start"), servicePage);
    serviceButton->setObjectName(QStringLiteral("serviceButton"));
    serviceButton->setGeometry(16, 51, 89, 25);
    installButton = new QPushButton(QStringLiteral("instalovat"), servicePage);
    installButton->setObjectName(QStringLiteral("installButton"));
    installButton->setGeometry(16, 96, 89, 25);

    // The tray icon and its menu.
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("trayMenu"));
    openAction = trayMenu->addAction(QStringLiteral("otevřít"));
    openAction->setObjectName(QStringLiteral("openAction"));
    quitAction = trayMenu->addAction(QStringLiteral("ukončit"));
    quitAction->setObjectName(QStringLiteral("quitAction"));
    trayIcon = new QSystemTrayIcon(trayPicture(), this);
    trayIcon->setObjectName(QStringLiteral("trayIcon"));
    trayIcon->setToolTip(title_);
    trayIcon->setContextMenu(trayMenu);

    minimizeWatcher = new MinimizeWatcher(this);

    // Client area at the design size, centred on the desktop.
    resize(464, 261);
    // Without a screen the pointer is null and the window keeps its default place. On a free area
    // of 1920 by 1040 at the origin the centre is (959, 519), and subtracting half the size, (232,
    // 130), puts the corner at (727, 389).
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

// Exceptions must not travel through Qt's event delivery, so each connection to a handler of this
// window goes through guarded. The plain link from startButton to startAction needs no wrapper,
// since the action's own connection has one.
void MainWindow::connectHandlers()
{
    // This signal comes for each typed character as well as for a choice from the list, so
    // printerBoxChanged runs often.
    connect(printerBox, &QComboBox::editTextChanged, this,
            [this] { guarded([this] { printerBoxChanged(); }); });
    connect(portEdit, &ExitEdit::exited, this, [this] { guarded([this] { portEditExited(); }); });
    // The two check boxes use mouseUp instead of a toggle signal, so calling setChecked from code
    // does not run their handlers.
    connect(autoStartBox, &MouseUpCheckBox::mouseUp, this,
            [this] { guarded([this] { autoStartBoxClicked(); }); });
    connect(startWithSystemBox, &MouseUpCheckBox::mouseUp, this,
            [this] { guarded([this] { startWithSystemBoxClicked(); }); });
    connect(startButton, &QPushButton::clicked, startAction, &QAction::trigger);
    connect(startAction, &QAction::triggered, this, [this] { guarded([this] { startActionTriggered(); }); });
    connect(refreshButton, &QPushButton::clicked, this,
            [this] { guarded([this] { refreshButtonClicked(); }); });
    connect(serviceButton, &QPushButton::clicked, this, [this] { guarded([this] { serviceButtonClicked(); }); });
    connect(installButton, &QPushButton::clicked, this,
            [this] { guarded([this] { installButtonClicked(); }); });
    connect(openAction, &QAction::triggered, this, [this] { guarded([this] { openActionTriggered(); }); });
    connect(quitAction, &QAction::triggered, this, [this] { guarded([this] { quitActionTriggered(); }); });
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { guarded([this, r] { trayActivated(r); }); });
    // After the state change has been handled, so hiding does not fight it.
    connect(minimizeWatcher, &MinimizeWatcher::minimized, this,
            [this] { guarded([this] { windowMinimized(); }); }, Qt::QueuedConnection);
}

template <typename F> void MainWindow::guarded(F&& handler)
{
    // Only exceptions derived from std::exception are caught; anything else passes through. The
    // handler's remaining steps are lost when it raises, so the order of steps inside handlers
    // matters.
    try {
        handler();
    } catch (const std::exception& e) {
        showStandardError(QString::fromUtf8(e.what()));
    }
}

void MainWindow::showStandardError(const QString& message)
{
    QString text = standardErrorText(message);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // The box is modal and exec runs its own event loop, so queued log steps and printer requests
    // are still handled while it is open.
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, this);
    box.exec();
}

void MainWindow::messageBox(const QString& caption, const QString& text, QMessageBox::Icon icon)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, caption, shown, QMessageBox::Ok, this);
    box.exec();
}

std::string MainWindow::programFolder() const
{
    // Callers append file names directly to the result, so the folder must keep its closing
    // separator.
    return std::string(platform::folderOfPath(programFile_));
}

// ---------------------------------------------------------------------------
// Creation, showing, closing

void MainWindow::onCreate()
{
    QStringList printers;
    {
        // Filling the box changes its edit text several times, and each change would otherwise
        // call printerBoxChanged.
        const QSignalBlocker block(printerBox);
        printerBox->clear();
        fillPrinterList(printers, spooler_);
        printerBox->addItems(printers);
        // Adding items to an empty combo box makes the first one current. Index and text are
        // cleared so that no printer seems chosen before the settings say so.
        printerBox->setCurrentIndex(-1);
        printerBox->setEditText(QString());
    }
    // The printer list must be filled by now, because the saved printer is looked up among its
    // items.
    loadSettings();
    // pages and logView are stretched over their parents by the window's layouts.
    pages->setCurrentWidget(settingsPage);
    if (autoStartBox->isChecked())
        startActionTriggered();  // as a click on startButton would
    // This replaces the whole content of the log view. Lines the advertiser reported during the
    // start above are still queued, so they are appended after the old log instead of being wiped
    // by it.
    loadLogFile();
}

void MainWindow::loadLogFile()
{
    // A file that cannot be read gives an empty optional and leaves the view blank; a decoding
    // error from logFileLines, by contrast, goes up to the caller.
    const std::optional<std::string> bytes = files_.readFile(programFolder() + kLogFileName);
    if (!bytes)
        return;
    logView->setPlainText(logFileLines(*bytes).join(u'\n'));
}

void MainWindow::onShow()
{
    updateTrayTexts();
    refreshServiceState();
}

void MainWindow::onClose()
{
    // Saving comes before the object is dropped, because saveSettings does nothing without it. If
    // saving raises, the object stays and closeEvent keeps the window open with it.
    saveSettings();
    settingsFile.reset();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when the window becomes visible, not when the window system
    // merely reports it mapped.
    if (!event->spontaneous())
        guarded([this] { onShow(); });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // guarded is not used here, because the event has to be refused when the handler fails and
    // guarded would hide that from the caller.
    try {
        onClose();
    } catch (const std::exception& e) {
        // The handler stops here and the program goes on: the window stays.
        event->ignore();
        showStandardError(QString::fromUtf8(e.what()));
        return;
    }
    event->accept();
    emit closed();
}

// ---------------------------------------------------------------------------
// Settings

void MainWindow::loadSettings()
{
    // The settings object exists from a few lines below on, so without these blockers the first
    // control to change could save the others' not yet loaded values over the stored ones.
    const QSignalBlocker blockPrinters(printerBox);
    const QSignalBlocker blockPort(portEdit);
    const QSignalBlocker blockAuto(autoStartBox);
    const QSignalBlocker blockStart(startWithSystemBox);

    // If the constructor raises, the assignment never happens and the pointer keeps its earlier
    // value, which is empty at the first load.
    settingsFile = std::make_unique<settings::IniFile>(settings::desktopSettingsPath(programFile_), files_);

    portEdit->setText(qs(settingsFile->readString(settings::kSection, settings::kRawPortKey,
                                       settings::kDefaultRawPort)));

    const std::string printer = settingsFile->readString(settings::kSection, settings::kPrinterKey, "");
    // The comparison ignores case, and the field then shows the list's own spelling: a stored
    // "office" selects and displays "Office". The first match wins.
    const auto selectFirstMatching = [this](std::string_view name) {
        for (int i = 0; i < printerBox->count(); ++i) {
            if (platform::sameTextNoCase(printerBox->itemText(i).toStdString(), name)) {
                printerBox->setCurrentIndex(i);
                printerBox->setEditText(printerBox->itemText(i));
                return true;
            }
        }
        return false;
    };
    // A stored printer that is no longer in the list leaves the field empty; it is not replaced by
    // the default printer. The default is asked for only when no name is stored and the list has
    // entries, and then a missing or unlisted default is an error. With an empty list nothing is
    // chosen and nothing raised.
    if (!printer.empty()) {
        if (!selectFirstMatching(printer)) {
            printerBox->setCurrentIndex(-1);
            printerBox->setEditText(QString());
        }
    } else if (printerBox->count() > 0) {
        const std::optional<std::string> defaultPrinter = spooler_.defaultPrinter();
        if (!defaultPrinter || !selectFirstMatching(*defaultPrinter))
            throw std::runtime_error(kNoDefaultPrinterText);
    }

    autoStartBox->setChecked(settingsFile->readBool(settings::kSection, settings::kAutoStartKey, false));
    startWithSystemBox->setChecked(
        settingsFile->readBool(settings::kSection, settings::kStartWithSystemKey, false));
}

void MainWindow::saveSettings()
{
    // Without a settings object (its file could not be loaded) nothing is
    // written, so that file is never overwritten.
    if (!settingsFile)
        return;
    // All four values are written whichever control changed. The port goes in as typed;
    // portFromText interprets it only when the start action runs.
    settingsFile->writeString(settings::kSection, settings::kRawPortKey, portEdit->text().toStdString());
    settingsFile->writeString(settings::kSection, settings::kPrinterKey,
                     printerBox->currentText().toStdString());
    settingsFile->writeBool(settings::kSection, settings::kAutoStartKey, autoStartBox->isChecked());
    settingsFile->writeBool(settings::kSection, settings::kStartWithSystemKey, startWithSystemBox->isChecked());
    settingsFile->save();
}

void MainWindow::portEditExited()
{
    saveSettings();
}

void MainWindow::printerBoxChanged()
{
    // The announcement carries the printer's name, so a running listener has to be announced again
    // after a change.
    saveSettings();
    if (listener.active())
        advertiseListener();
}

void MainWindow::autoStartBoxClicked()
{
    saveSettings();
}

void MainWindow::startWithSystemBoxClicked()
{
    if (runner_.isAdministrator()) {
        setStartWithSystem(startWithSystemBox->isChecked());
    } else {
        messageBox(qs(kErrorCaption), qs(kAutostartRightsText), QMessageBox::Critical);
        // The tick is taken back before saving, so the stored value matches the refusal.
        // setChecked does not emit mouseUp, so this handler is not entered again.
        startWithSystemBox->setChecked(false);
    }
    saveSettings();
}

void MainWindow::setStartWithSystem(bool enabled)
{
    if (enabled) {
        // Written only into an existing key; a key that cannot be opened is
        // passed over in silence.
        if (const auto key = autostart_.openRunKey(false)) {
            if (!key->writeEntry(kAutostartName, programFile_))
                throw std::runtime_error(kAutostartWriteFailed);
        }
    } else {
        // Whether the key opened and a value went is not looked at.
        if (const auto key = autostart_.openRunKey(true))
            key->deleteEntry(kAutostartName);
    }
}

// ---------------------------------------------------------------------------
// Listener

void MainWindow::startActionTriggered()
{
    listener.port = settings::portFromText(portEdit->text().toStdString());
    // The caption is the switch between starting and stopping. It changes only after setActive has
    // returned, so a start that raises leaves "start" in place and announces nothing.
    if (startButton->text() == QStringLiteral("start")) {
        // The list is parsed anew at each start and set before the listener becomes active, so
        // that it is in place for the first connection.
        allowedClients = job::AllowList::parse(settingsFile->readString(settings::kSection, settings::kAllowKey, ""));
        listener.setActive(true);
        startButton->setText(QStringLiteral("stop"));
        advertiseListener();
    } else {
        // The announcement ends before the listener does, so the network is not pointed at a port
        // that is being closed.
        advertiser_->stopped();
        listener.setActive(false);
        startButton->setText(QStringLiteral("start"));
    }
}

void MainWindow::advertiseListener()
{
    // Announcing is on by default: both a missing settings object and a missing key count as true.
    advertiser_->setEnabled(!settingsFile || settingsFile->readBool(settings::kSection, settings::kDnsSdKey, true));
    const std::vector<std::uint16_t> ports = listener.boundPorts();
    // The port actually bound is preferred; the configured one serves only when the listener
    // reports none.
    advertiser_->listening(ports.empty() ? listener.port : ports.front(),
                           printerBox->currentText().toStdString());
}

void MainWindow::serveConnection(platform::Connection& connection)
{
    // The window hands itself over as the JobHost, a private base that only the class itself can
    // convert to. The job code calls back through it for the printer, the clock, the spooler and
    // the log.
    job::executeJob(*this, connection);
}

// Controls may be read only in the window's thread, so a worker posts the read there and waits for
// the answer. While the listener stops, the window's thread is itself waiting for the workers;
// onStopWait keeps processing events then, because otherwise each side would wait for the other.
std::string MainWindow::jobPrinter()
{
    // A blocking queued call from the GUI thread to itself would deadlock.
    if (QThread::currentThread() == thread())
        return printerBox->currentText().toStdString();
    QString name;
    QMetaObject::invokeMethod(
        this, [this] { return printerBox->currentText(); }, Qt::BlockingQueuedConnection,
        &name);
    return name.toStdString();
}

// The step is always queued, even when called from the window's own thread, so steps posted by one
// thread run in the order they were posted. An error in a step ends in the error box like that of
// any handler.
void MainWindow::queueLogStep(std::function<void()> step)
{
    // The window is the context: a step still queued when it is destroyed is
    // dropped with it.
    QMetaObject::invokeMethod(
        this, [this, step = std::move(step)] { guarded(step); }, Qt::QueuedConnection);
}

// This touches the log view directly, so it must run in the window's thread, as a step posted
// through queueLogStep does.
void MainWindow::logSink(const std::string& line)
{
    logView->appendPlainText(qs(line));
    // Moving the cursor to the end drops any selection in the view, and the view jumps down with
    // each new line even if it had been scrolled up.
    logView->moveCursor(QTextCursor::End);
    logView->ensureCursorVisible();
    logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------------------
// Tray

void MainWindow::updateTrayTexts()
{
    // The suffixes begin with a blank, so "Office" and an active listener give "Office aktivní". A
    // hint of 300 units would be cut to 127 for the tooltip and to 255 for the balloon.
    const QString hint = printerBox->currentText() +
                         QString::fromUtf8(listener.active() ? kActiveSuffix : kInactiveSuffix);
    trayIcon->setToolTip(cutTo(hint, kTrayHintLimit));
    balloonText_ = cutTo(hint, kBalloonLimit);
}

void MainWindow::windowMinimized()
{
    updateTrayTexts();
    // Without a tray the window could never be brought back: it stays
    // minimized on the taskbar instead.
    if (!trayAvailable_())
        return;
    hide();
    // The hidden window stays marked as minimized until showNormal in restoreWindow clears that
    // state.
    setWindowState(windowState() | Qt::WindowMinimized);
    trayIcon->setVisible(true);
    trayIcon->showMessage(QString(), balloonText_, QSystemTrayIcon::NoIcon);
}

void MainWindow::restoreWindow()
{
    // Showing a hidden window leads through showEvent to onShow, so the tray texts and the service
    // state are refreshed as well. Raising and activating ask for it to come to the front with the
    // focus.
    showNormal();
    raise();
    activateWindow();
}

void MainWindow::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        trayIconDoubleClicked();
    } else if (reason == QSystemTrayIcon::MiddleClick) {
        // Qt reports a double-click for the left button only; two middle
        // clicks in quick succession count as one too.
        const auto now = std::chrono::steady_clock::now();
        // With an interval of 400 ms, clicks at 0 and 300 ms make a double-click. The stored time
        // is then cleared, so a third click at 380 ms starts a new pair instead of completing
        // another one.
        if (now - lastMiddleClick_ <= std::chrono::milliseconds(QApplication::doubleClickInterval())) {
            lastMiddleClick_ = {};
            trayIconDoubleClicked();
        } else {
            lastMiddleClick_ = now;
        }
    }
}

void MainWindow::trayIconDoubleClicked()
{
    restoreWindow();
}

void MainWindow::openActionTriggered()
{
    restoreWindow();
}

void MainWindow::quitActionTriggered()
{
    // Going through close() runs closeEvent even for a hidden window, so the settings are saved
    // and a failed save keeps the program running.
    close();
}

// ---------------------------------------------------------------------------
// Service page

void MainWindow::refreshServiceState()
{
    // The buttons stay disabled until the state is known, since their captions decide what a click
    // does.
    refreshButton->setEnabled(false);
    serviceStateLabel->setText(qs(kQueryingText));
    serviceButton->setEnabled(false);
    installButton->setEnabled(false);

    const std::string word = servicectl::serviceStatusText(settings::kServiceName, scm_);
    const bool installed = word != servicectl::kNotInstalled;
    installButton->setText(installed ? QStringLiteral("odinstalovat") : QStringLiteral("instalovat"));
    serviceStateLabel->setText(qs(word));
    // Any other state, such as one between stopped and running, leaves the caption from the last
    // refresh in place.
    if (word == servicectl::kPaused || word == servicectl::kStopped)
        serviceButton->setText(QStringLiteral("spustit"));
    else if (word == servicectl::kRunning)
        serviceButton->setText(QStringLiteral("zastavit"));
    serviceButton->setEnabled(installed);
    installButton->setEnabled(true);
    refreshButton->setEnabled(true);
}

void MainWindow::refreshButtonClicked()
{
    refreshServiceState();
}

void MainWindow::serviceButtonClicked()
{
    if (!runner_.isAdministrator()) {
        messageBox(qs(kRightsCaption), qs(kRightsText), QMessageBox::Critical);
        return;
    }
    serviceButton->setEnabled(false);
    // The state is asked for again because the service may have been removed since the last
    // refresh.
    if (servicectl::serviceStatusText(settings::kServiceName, scm_) == servicectl::kNotInstalled)
        return;
    // The caption, not the state just queried, selects the request. An empty result means success;
    // otherwise it is the text added to the message.
    if (serviceButton->text() == QStringLiteral("spustit")) {
        const std::string result = servicectl::startServiceByName(settings::kServiceName, scm_);
        if (!result.empty())
            messageBox(qs(kErrorCaption), qs(kCannotStartText) + qs(result), QMessageBox::Critical);
    }
    // The start request leaves the caption as it was: at most one request.
    if (serviceButton->text() == QStringLiteral("zastavit")) {
        const std::string result = servicectl::stopServiceByName(settings::kServiceName, scm_);
        if (!result.empty())
            messageBox(qs(kErrorCaption), qs(kCannotStopText) + qs(result), QMessageBox::Critical);
    }
    // The service manager does not wait for the new state: give it a second,
    // without answering the window meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    refreshServiceState();
    serviceButton->setEnabled(true);
}

std::string MainWindow::serviceProgramPath() const
{
    return programFolder() + kServiceProgram;
}

void MainWindow::installButtonClicked()
{
    if (!runner_.isAdministrator()) {
        messageBox(qs(kRightsCaption), qs(kRightsText), QMessageBox::Critical);
        return;
    }
    const std::string program = serviceProgramPath();
    // Checking first gives a clear message of its own instead of the system error a failed program
    // start would raise.
    if (!QFileInfo(qs(program)).isFile()) {
        messageBox(qs(kErrorCaption), qs(kServiceMissingText), QMessageBox::Critical);
        return;
    }
    // The caption set by the last refreshServiceState picks the switch, so a click does what the
    // button says.
    const char* const sw =
        installButton->text() == QStringLiteral("instalovat") ? " /install" : " /uninstall";
    // The quotes keep a path with blanks together as one argument, as in "/opt/my
    // apps/lintrahost/lintrahost" /install.
    std::string commandLine = "\"";
    commandLine += program;
    commandLine += '"';
    commandLine += sw;
    if (const auto report = runHidden(commandLine, runner_))
        showServiceProgramReport(*report);
    // Asking again after the program has ended updates the captions, so a successful installation
    // turns the button into the one for removal.
    refreshServiceState();
}

void MainWindow::showServiceProgramReport(const platform::ProgramReport& report)
{
    // What the service program would have shown in its own box: its line on
    // standard output when it succeeded, on standard error when it failed.
    const bool ok = report.exitCode == 0;
    // The condition covers the whole "or": a failure with error text shows that text, while a
    // failure without any falls back to standard output. Exit code 1 with "denied" on standard
    // error shows "denied".
    std::string text = ok || report.errorOutput.empty() ? report.output : report.errorOutput;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A program that said nothing gets no box, even when it failed.
    if (text.empty())
        return;
    const std::string program = serviceProgramPath();
    // Without a slash, find_last_of gives npos, and adding 1 wraps to 0, so the whole path becomes
    // the caption.
    const std::string caption = program.substr(program.find_last_of('/') + 1);
    messageBox(qs(caption), qs(text), ok ? QMessageBox::Information : QMessageBox::Critical);
}

} // namespace lintra::desktop
