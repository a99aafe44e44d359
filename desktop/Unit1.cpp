/*
 * Puts a window and a tray icon around a TCP listener for print jobs. The constructor builds the
 * controls, connects their signals through guarded() and then loads printers, settings and log.
 * Jobs run on worker threads and reach the controls through jobPrinter(), which waits for the GUI
 * thread, and queueLogStep(), which posts to it. Button captions double as state: handlers read
 * them to choose between start and stop or install and uninstall, so a caption and the comparison
 * against it must change together. The settings object is null before loading and after closing,
 * and saving then does nothing.
 */
#include "desktop/Unit1.h"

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
#include "servicectl/serviceunit.h"
#include "settings/settingsfile.h"
#include "settings/valuerules.h"

namespace lintra::desktop {

namespace {

// Passes the length along, because a string_view need not end in a zero byte.
QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// Cuts a text to at most `limit` UTF-16 units without splitting a surrogate pair.
QString cutTo(QString text, int limit)
{
    if (text.size() <= limit)
        return text;
    // With limit 3, "ab" followed by a surrogate pair (4 units) is cut after the pair's first
    // half; that half is then dropped too, which leaves "ab".
    text.truncate(limit);
    if (!text.isEmpty() && text.back().isHighSurrogate())
        text.chop(1);
    return text;
}

// The tray icon's picture: a small printer.
QIcon trayPicture()
{
    // Later shapes paint over earlier ones, so the order matters: the upper sheet reaches down to
    // y 12.5 and the body, starting at 10.5, hides its lower edge, while the lower sheet is drawn
    // over the body's bottom.
    QPixmap pixmap(32, 32);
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
    // The painter has to let go of the pixmap before the icon is made from it.
    p.end();
    return QIcon(pixmap);
}

} // namespace

QString programTitle(std::string_view programFile)
{
    // Takes the file name after the last separator, up to its first dot, and lowers all but the
    // first letter: "LintraDesk.v2.exe" gives "Lintradesk". The first letter keeps its case, and a
    // name without a dot is used whole.
    std::size_t start = programFile.size();
    while (start > 0 && !platform::isPathSeparator(programFile[start - 1]))
        --start;
    std::string_view name = programFile.substr(start);
    name = name.substr(0, name.find('.'));
    QString title = qs(name);
    if (title.size() > 1)
        title = title.left(1) + title.mid(1).toLower();
    return title;
}

QString standardErrorText(const QString& message)
{
    // Compares by character code: letters and digits lie above '.', so "Access denied" gains a
    // full stop, while a text ending in '.', '!' or ')' stays as it is. An empty message stays
    // empty.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + u'.';
    return message;
}

void naplntiskarny(QStringList& list, platform::Spooler& spooler)
{
    // The list is replaced, not extended, so repeated calls do not pile up duplicates.
    list.clear();
    for (const std::string& name : spooler.EnumPrinters())
        list.append(qs(name));
}

QStringList logFileLines(const std::string& bytes)
{
    // Widens through unsigned char, since a plain char may be negative and would then never equal
    // 0xEF or 0xFF.
    const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    QString text;
    // The byte order mark picks the decoding: UTF-8, UTF-16 in either byte order, or the system's
    // local encoding when there is none. The UTF-8 bytes take a detour through UTF-16 for its
    // strict decoding; the mark's three bytes are skipped.
    if (bytes.size() >= 3 && byteAt(0) == 0xEF && byteAt(1) == 0xBB && byteAt(2) == 0xBF) {
        text = qs(platform::utf16ToUtf8(platform::utf8ToUtf16(std::string_view(bytes).substr(3))));
    } else if (bytes.size() >= 2 && ((byteAt(0) == 0xFF && byteAt(1) == 0xFE) ||
                                     (byteAt(0) == 0xFE && byteAt(1) == 0xFF))) {
        const bool little = byteAt(0) == 0xFF;
        std::u16string units;
        // Starts after the two mark bytes and joins pairs: 41 00 in little-endian and 00 41 in
        // big-endian order both give U+0041. The bound i + 1 leaves out an odd last byte.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const unsigned lo = little ? byteAt(i) : byteAt(i + 1);
            const unsigned hi = little ? byteAt(i + 1) : byteAt(i);
            units.push_back(static_cast<char16_t>(hi << 8 | lo));
        }
        // Rejects lone surrogates, as strict decoding of the other forms does.
        text = qs(platform::utf16ToUtf8(units));
    } else {
        text = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    }

    // Lines end at CR LF, a lone LF or a lone CR; a final line end adds no line.
    QStringList lines;
    // Collects the current line until a line end. "a", CR LF, "b", LF gives the two lines "a" and
    // "b"; "a", LF, LF gives "a" and an empty line.
    QString line;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(line);
            line.clear();
            // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty
            // line.
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            line.append(c);
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}

std::optional<platform::ProgramReport> spustskryte(const std::string& commandLine,
                                                  platform::ProgramRunner& runner)
{
    // Trims spaces and control characters (codes up to 32) from both ends. The unsigned cast keeps
    // UTF-8 bytes from 128 up from looking negative and being trimmed as well.
    std::size_t first = 0;
    std::size_t last = commandLine.size();
    while (first < last && static_cast<unsigned char>(commandLine[first]) <= 32)
        ++first;
    while (last > first && static_cast<unsigned char>(commandLine[last - 1]) <= 32)
        --last;
    // The callback handles all events, user input included, so the window stays alive while the
    // program runs and other handlers can run before this call returns.
    return runner.runAndWait(commandLine.substr(first, last - first),
                             [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
}

// ---------------------------------------------------------------------------

void TMouseUpCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class goes first because it toggles the box; handlers of mouseUp read isChecked()
    // and need the new state.
    QCheckBox::mouseReleaseEvent(event);
    emit mouseUp();
}

void TExitEdit::focusOutEvent(QFocusEvent* event)
{
    // Leaving the field saves the settings through portleExit(). Switching to another window or
    // opening a popup such as the context menu also takes the focus, but does not count as
    // leaving.
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit exited();
}

TApplicationEvents::TApplicationEvents(QWidget* window) : QObject(window)
{
    setObjectName(QStringLiteral("ApplicationEvents1"));
    // The filter is put on this one window, which is what allows eventFilter() to cast the watched
    // object to QWidget.
    window->installEventFilter(this);
}

bool TApplicationEvents::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto* window = static_cast<QWidget*>(watched);
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        // Asks for the step into the minimized state: a change that finds the window minimized
        // before and after, say from minimized to minimized and maximized, sends nothing.
        if (window->isMinimized() && !(change->oldState() & Qt::WindowMinimized))
            emit OnMinimize();
    }
    // False lets the event go on to the window, so the filter only observes.
    return false;
}

// ---------------------------------------------------------------------------

TForm1::TForm1(DesktopEnvironment environment)
    : IdTCPServer1(environment.sockets ? *environment.sockets : platform::systemSockets()),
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
    // The path comes first: the title is cut from it, and the settings file, log file and service
    // program are located by it later.
    programFile_ = process_.programFilePath();
    title_ = programTitle(programFile_);

    IdTCPServer1.DefaultPort = settings::kDefaultPort;
    IdTCPServer1.OnExecute = [this](platform::Connection& c) { IdTCPServer1Execute(c); };
    // A stop waits for the workers while it keeps answering their printer
    // requests (and runs their log steps); user input waits until it is done.
    // Plain event processing, not a nested loop: it works as well when the
    // window is destroyed after the application's loop has ended.
    IdTCPServer1.OnStopWait = [](std::chrono::milliseconds wait) {
        // One call pumps events for at most 20 ms, even if asked to wait 500, and at least once,
        // even for a wait of 0. The short sleep keeps the loop from using a whole core.
        const auto until = std::chrono::steady_clock::now() + std::min(wait, std::chrono::milliseconds(20));
        do {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (std::chrono::steady_clock::now() < until);
    };

    // Messages of the advertiser take the same queued way as the jobs' log lines, so the log
    // control is touched on the GUI thread whichever thread reports. The time stamp is taken when
    // the queued step runs.
    advertiser_ = std::make_unique<job::Advertiser>(
        environment.dnssd ? *environment.dnssd : platform::systemDnsSd(), spooler_,
        [this](const std::string& message) {
            queueLogStep([this, message] { logSink(job::DateTimeToStr(clock_, clock_.now()) + " " + message); });
        });

    buildWindow();
    connectHandlers();
    TrayIcon1->show();

    // Comes last because it fills controls and may start the listener, which needs the callbacks
    // and the advertiser set above. An error in it is shown in a box and does not leave the
    // constructor, so the window exists all the same.
    guarded([this] { FormCreate(); });
}

TForm1::~TForm1()
{
    // The listener stops while every control still exists, so a printer
    // request under way is answered; log steps queued for the window after
    // this are dropped with it.
    advertiser_.reset();
    // An exception leaving a destructor would terminate the program, so a failing stop is
    // swallowed.
    try {
        IdTCPServer1.SetActive(false);
    } catch (...) {
    }
}

void TForm1::buildWindow()
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("lintradesk, ") + QString::fromLatin1(kWebAddress));
    // CustomizeWindowHint switches off the default decorations, so the ones wanted are listed one
    // by one; the maximize button is left out.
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

    // Widgets, layouts and actions here belong to their Qt parents, which delete them. The three
    // pages are created without a parent and get one from addTab().
    pc1 = new QTabWidget(this);
    pc1->setObjectName(QStringLiteral("pc1"));
    nastavenits = new QWidget;
    nastavenits->setObjectName(QStringLiteral("nastavenits"));
    logts = new QWidget;
    logts->setObjectName(QStringLiteral("logts"));
    sluzbats = new QWidget;
    sluzbats->setObjectName(QStringLiteral("sluzbats"));
    pc1->addTab(nastavenits, QStringLiteral("nastavení"));
    pc1->addTab(logts, QStringLiteral("log"));
    pc1->addTab(sluzbats, QStringLiteral("služba"));
    outer->addWidget(pc1, 1);

    sb1 = new QStatusBar(this);
    sb1->setObjectName(QStringLiteral("sb1"));
    sb1->setFixedHeight(19);
    outer->addWidget(sb1);

    // "nastavení": controls at their design places.
    tiskarnyl = new QLabel(QStringLiteral("seznam tiskáren"), nastavenits);
    tiskarnyl->setObjectName(QStringLiteral("tiskarnyl"));
    tiskarnyl->move(3, 16);
    tiskarnyl->adjustSize();

    comboboxprinters = new QComboBox(nastavenits);
    comboboxprinters->setObjectName(QStringLiteral("comboboxprinters"));
    // Has to come before the completer() calls: a combo box that is not editable has no completer
    // and returns null.
    comboboxprinters->setEditable(true);
    // A name typed by hand is used as text but not added to the list.
    comboboxprinters->setInsertPolicy(QComboBox::NoInsert);
    comboboxprinters->completer()->setCompletionMode(QCompleter::InlineCompletion);
    comboboxprinters->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    comboboxprinters->setGeometry(3, 32, 249, 23);

    portlelabel = new QLabel(QStringLiteral("port"), nastavenits);
    portlelabel->setObjectName(QStringLiteral("portlelabel"));
    portlelabel->move(272, 14);
    portlelabel->adjustSize();
    portle = new TExitEdit(nastavenits);
    portle->setObjectName(QStringLiteral("portle"));
    portle->setGeometry(272, 32, 121, 23);
    portlelabel->setBuddy(portle);

    autospustitchb = new TMouseUpCheckBox(QStringLiteral("automaticky spustit server"), nastavenits);
    autospustitchb->setObjectName(QStringLiteral("autospustitchb"));
    autospustitchb->move(272, 88);
    autospustitchb->adjustSize();
    pospustenichb = new TMouseUpCheckBox(QStringLiteral("po spuštění windows"), nastavenits);
    pospustenichb->setObjectName(QStringLiteral("pospustenichb"));
    pospustenichb->move(272, 120);
    pospustenichb->adjustSize();

    ActionManager1 = new QObject(this);
    ActionManager1->setObjectName(QStringLiteral("ActionManager1"));
    starta = new QAction(QStringLiteral("start"), ActionManager1);
    starta->setObjectName(QStringLiteral("starta"));
    // The caption is copied from the action once. From then on startaExecute() changes the
    // button's text alone and reads it back as the listener's state.
    spustitb = new QPushButton(starta->text(), nastavenits);
    spustitb->setObjectName(QStringLiteral("spustitb"));
    spustitb->setGeometry(3, 84, 75, 25);

    // "log": the view fills its page.
    auto* logLayout = new QVBoxLayout(logts);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logre = new QPlainTextEdit(logts);
    logre->setObjectName(QStringLiteral("logre"));
    logre->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Hiding the bars does not remove them: logSink() still scrolls through the vertical one.
    logre->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logre->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logre->setFont(font);
    logLayout->addWidget(logre);

    // "služba"
    stavsluzbyl = new QLabel(QStringLiteral("... zjišťuje se stav služby"), sluzbats);
    stavsluzbyl->setObjectName(QStringLiteral("stavsluzbyl"));
    stavsluzbyl->setGeometry(136, 24, 320, 17);
    aktualizovatb = new QPushButton(QStringLiteral("aktualizovat"), sluzbats);
    aktualizovatb->setObjectName(QStringLiteral("aktualizovatb"));
    aktualizovatb->setGeometry(16, 20, 89, 25);
    startb = new QPushButton(QStringLiteral("start"), sluzbats);
    startb->setObjectName(QStringLiteral("startb"));
    startb->setGeometry(16, 51, 89, 25);
    instalovatb = new QPushButton(QStringLiteral("instalovat"), sluzbats);
    instalovatb->setObjectName(QStringLiteral("instalovatb"));
    instalovatb->setGeometry(16, 96, 89, 25);

    // The tray icon and its menu.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    otevt1 = PopupMenu1->addAction(QStringLiteral("otevřít"));
    otevt1->setObjectName(QStringLiteral("otevt1"));
    ukonit1 = PopupMenu1->addAction(QStringLiteral("ukončit"));
    ukonit1->setObjectName(QStringLiteral("ukonit1"));
    TrayIcon1 = new QSystemTrayIcon(trayPicture(), this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setToolTip(title_);
    TrayIcon1->setContextMenu(PopupMenu1);

    ApplicationEvents1 = new TApplicationEvents(this);

    // Client area at the design size, centred on the desktop.
    resize(464, 261);
    // Without a screen the position is left to the window system. Otherwise half of the size is
    // taken off the centre of the area that taskbars leave free, here 232 and 130 pixels.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void TForm1::connectHandlers()
{
    // The signal comes with each change of the text, typed or picked, and also with changes made
    // by code, which is why FormCreate() and nactiini() block it while they fill the box.
    connect(comboboxprinters, &QComboBox::editTextChanged, this,
            [this] { guarded([this] { comboboxprintersChange(); }); });
    connect(portle, &TExitEdit::exited, this, [this] { guarded([this] { portleExit(); }); });
    connect(autospustitchb, &TMouseUpCheckBox::mouseUp, this,
            [this] { guarded([this] { autospustitchbMouseUp(); }); });
    connect(pospustenichb, &TMouseUpCheckBox::mouseUp, this,
            [this] { guarded([this] { pospustenichbMouseUp(); }); });
    // The button only triggers the action, so starting and stopping has one way in for both.
    connect(spustitb, &QPushButton::clicked, starta, &QAction::trigger);
    connect(starta, &QAction::triggered, this, [this] { guarded([this] { startaExecute(); }); });
    connect(aktualizovatb, &QPushButton::clicked, this,
            [this] { guarded([this] { aktualizovatbClick(); }); });
    connect(startb, &QPushButton::clicked, this, [this] { guarded([this] { startbClick(); }); });
    connect(instalovatb, &QPushButton::clicked, this,
            [this] { guarded([this] { instalovatbClick(); }); });
    connect(otevt1, &QAction::triggered, this, [this] { guarded([this] { otevt1Click(); }); });
    connect(ukonit1, &QAction::triggered, this, [this] { guarded([this] { ukonit1Click(); }); });
    connect(TrayIcon1, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { guarded([this, r] { trayActivated(r); }); });
    // After the state change has been handled, so hiding does not fight it.
    connect(ApplicationEvents1, &TApplicationEvents::OnMinimize, this,
            [this] { guarded([this] { ApplicationEvents1Minimize(); }); }, Qt::QueuedConnection);
}

template <typename F> void TForm1::guarded(F&& handler)
{
    // Qt does not support exceptions thrown through its event loop, so each handler is wrapped
    // here. The failing handler ends at the throw, the user sees the message and the program goes
    // on.
    try {
        handler();
    } catch (const std::exception& e) {
        showStandardError(QString::fromUtf8(e.what()));
    }
}

void TForm1::showStandardError(const QString& message)
{
    QString text = standardErrorText(message);
    // Texts may carry CR LF, while the box is given plain LF. exec() runs an event loop of its
    // own, so queued log steps and printer requests of running jobs are still served while the box
    // is open.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(QMessageBox::Critical, title_, text, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::messageBox(const QString& caption, const QString& text, QMessageBox::Icon icon)
{
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon, caption, shown, QMessageBox::Ok, this);
    box.exec();
}

std::string TForm1::programFolder() const
{
    // The trailing separator stays in the result, so callers append a bare file name. A path
    // without a separator gives an empty folder, and the name then counts from the working
    // directory.
    std::size_t end = programFile_.size();
    while (end > 0 && !platform::isPathSeparator(programFile_[end - 1]))
        --end;
    return programFile_.substr(0, end);
}

// ---------------------------------------------------------------------------
// Creation, showing, closing

void TForm1::FormCreate()
{
    QStringList printers;
    {
        // Keeps comboboxprintersChange() from running, and with it a save, while the list is being
        // filled.
        const QSignalBlocker block(comboboxprinters);
        comboboxprinters->clear();
        naplntiskarny(printers, spooler_);
        comboboxprinters->addItems(printers);
        comboboxprinters->setCurrentIndex(-1);
        comboboxprinters->setEditText(QString());
    }
    // The printer list has to be complete by now, because the saved or default printer is looked
    // up in it.
    nactiini();
    // pc1 and logre are stretched over their parents by the window's layouts.
    pc1->setCurrentWidget(nastavenits);
    // Only after the settings are loaded, since starting takes the port and the printer name from
    // the controls.
    if (autospustitchb->isChecked())
        startaExecute();  // as a click on spustitb would
    // Replaces the whole view. Log steps of a listener started just above wait in the event queue,
    // so their lines come after the file's.
    loadLogFile();
}

void TForm1::loadLogFile()
{
    // No file is not an error: the view then stays as it is.
    const std::optional<std::string> bytes = files_.readFile(programFolder() + kLogFileName);
    if (!bytes)
        return;
    logre->setPlainText(logFileLines(*bytes).join(u'\n'));
}

void TForm1::FormShow()
{
    naplnhinty();
    aktualizovatstavsluzby();
}

void TForm1::FormClose()
{
    // Saves before dropping the settings object. If the save throws, the object is kept, and
    // closeEvent() keeps the window open, so closing can be tried again.
    ulozini();
    ini.reset();
}

void TForm1::showEvent(QShowEvent* event)
{
    // The service state is asked for again each time the program shows the window, so coming back
    // from the tray refreshes it as well.
    QWidget::showEvent(event);
    // Only when the window becomes visible, not when the window system
    // merely reports it mapped.
    if (!event->spontaneous())
        guarded([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent* event)
{
    try {
        FormClose();
    } catch (const std::exception& e) {
        // The handler stops here and the program goes on: the window stays.
        event->ignore();
        showStandardError(QString::fromUtf8(e.what()));
        return;
    }
    // Reached only after a successful save; closed() tells listeners that the window is really
    // going.
    event->accept();
    emit closed();
}

// ---------------------------------------------------------------------------
// Settings

void TForm1::nactiini()
{
    // Setting the controls below would otherwise run the change handler, which would write
    // half-loaded values back to the file. The blockers undo themselves on every way out, a throw
    // included.
    const QSignalBlocker blockPrinters(comboboxprinters);
    const QSignalBlocker blockPort(portle);
    const QSignalBlocker blockAuto(autospustitchb);
    const QSignalBlocker blockStart(pospustenichb);

    // Assigned only once the object has been built: if loading throws, ini keeps its former value,
    // which is null at the first load.
    ini = std::make_unique<settings::TMemIniFile>(settings::desktopSettingsPath(programFile_), files_);

    portle->setText(qs(ini->ReadString(settings::kSection, settings::kRawPortKey,
                                       settings::kDefaultRawPort)));

    // A saved name that is no longer in the list leaves the field blank, and the default printer
    // does not step in. The default is asked for only when no name is saved and there is at least
    // one printer.
    const std::string printer = ini->ReadString(settings::kSection, settings::kPrinterKey, "");
    const auto selectFirstMatching = [this](std::string_view name) {
        for (int i = 0; i < comboboxprinters->count(); ++i) {
            // Compares without regard to case and takes over the list's spelling: a saved "BENCH"
            // selects the entry "bench". The first match wins.
            if (platform::sameTextNoCase(comboboxprinters->itemText(i).toStdString(), name)) {
                comboboxprinters->setCurrentIndex(i);
                comboboxprinters->setEditText(comboboxprinters->itemText(i));
                return true;
            }
        }
        return false;
    };
    if (!printer.empty()) {
        if (!selectFirstMatching(printer)) {
            comboboxprinters->setCurrentIndex(-1);
            comboboxprinters->setEditText(QString());
        }
    } else if (comboboxprinters->count() > 0) {
        const std::optional<std::string> defaultPrinter = spooler_.DefaultPrinter();
        if (!defaultPrinter || !selectFirstMatching(*defaultPrinter))
            throw std::runtime_error(kNoDefaultPrinterText);
    }

    autospustitchb->setChecked(ini->ReadBool(settings::kSection, settings::kAutoStartKey, false));
    pospustenichb->setChecked(
        ini->ReadBool(settings::kSection, settings::kStartWithSystemKey, false));
}

void TForm1::ulozini()
{
    // Without a settings object (its file could not be loaded) nothing is
    // written, so that file is never overwritten.
    if (!ini)
        return;
    // The port is stored as typed; it is turned into a number only when the listener is started or
    // stopped.
    ini->WriteString(settings::kSection, settings::kRawPortKey, portle->text().toStdString());
    ini->WriteString(settings::kSection, settings::kPrinterKey,
                     comboboxprinters->currentText().toStdString());
    ini->WriteBool(settings::kSection, settings::kAutoStartKey, autospustitchb->isChecked());
    ini->WriteBool(settings::kSection, settings::kStartWithSystemKey, pospustenichb->isChecked());
    ini->UpdateFile();
}

void TForm1::portleExit()
{
    ulozini();
}

void TForm1::comboboxprintersChange()
{
    // Saves on each edit, not just on a pick from the list. A running listener is announced anew
    // so that the announcement carries the current printer name.
    ulozini();
    if (IdTCPServer1.Active())
        advertiseListener();
}

void TForm1::autospustitchbMouseUp()
{
    ulozini();
}

void TForm1::pospustenichbMouseUp()
{
    if (runner_.IsUserAnAdmin()) {
        // Goes before the save: if the entry cannot be written, the throw skips ulozini() and this
        // click stores nothing.
        nastavpospusteni(pospustenichb->isChecked());
    } else {
        messageBox(qs(kErrorCaption), qs(kAutostartRightsText), QMessageBox::Critical);
        pospustenichb->setChecked(false);
    }
    ulozini();
}

void TForm1::nastavpospusteni(bool anone)
{
    if (anone) {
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

void TForm1::startaExecute()
{
    IdTCPServer1.DefaultPort = settings::portFromText(portle->text().toStdString());
    // The caption names what the next click does, so "start" means that the listener is stopped.
    // It is changed only after SetActive() returned: a start that throws, for example on a port in
    // use, leaves "start" for another try.
    if (spustitb->text() == QStringLiteral("start")) {
        IdTCPServer1.SetActive(true);
        spustitb->setText(QStringLiteral("stop"));
        // Needs the listener up, because it announces the port that was really bound.
        advertiseListener();
    } else {
        // The announcement is withdrawn first, so clients are not sent to a listener that is
        // closing. SetActive(false) then waits for the jobs under way, with the OnStopWait
        // callback keeping the window's events moving.
        advertiser_->stopped();
        IdTCPServer1.SetActive(false);
        spustitb->setText(QStringLiteral("start"));
    }
}

void TForm1::advertiseListener()
{
    // Announcing is on unless the settings say otherwise, also when there is no settings object to
    // ask.
    advertiser_->setEnabled(!ini || ini->ReadBool(settings::kSection, settings::kDnsSdKey, true));
    const std::vector<std::uint16_t> ports = IdTCPServer1.BoundPorts();
    // The first bound port is announced; DefaultPort stands in when none is reported.
    advertiser_->listening(ports.empty() ? IdTCPServer1.DefaultPort : ports.front(),
                           comboboxprinters->currentText().toStdString());
}

void TForm1::IdTCPServer1Execute(platform::Connection& AContext)
{
    // Called on the listener's worker. The window is the job's host, so executeJob() comes back to
    // it for the printer name, the log and the spooler.
    job::executeJob(*this, AContext);
}

std::string TForm1::jobPrinter()
{
    // A blocking queued call from the GUI thread to itself would deadlock.
    if (QThread::currentThread() == thread())
        return comboboxprinters->currentText().toStdString();
    // A worker may not read a control, so the GUI thread reads it and the worker sleeps until the
    // answer is in name. This needs a GUI thread that processes events, which is why a stop has to
    // pump them while it waits.
    QString name;
    QMetaObject::invokeMethod(
        this, [this] { return comboboxprinters->currentText(); }, Qt::BlockingQueuedConnection,
        &name);
    return name.toStdString();
}

// Callable from any thread. The step runs later on the GUI thread, in the order of posting, and
// inside guarded(), so a throwing step ends in an error box and not in the event loop.
void TForm1::queueLogStep(std::function<void()> step)
{
    // The window is the context: a step still queued when it is destroyed is
    // dropped with it.
    QMetaObject::invokeMethod(
        this, [this, step = std::move(step)] { guarded(step); }, Qt::QueuedConnection);
}

void TForm1::logSink(const std::string& line)
{
    // Touches the control directly and so belongs on the GUI thread; queueLogStep() is the way
    // there. The lines after it keep the newest entry in view.
    logre->appendPlainText(qs(line));
    logre->moveCursor(QTextCursor::End);
    logre->ensureCursorVisible();
    logre->verticalScrollBar()->setValue(logre->verticalScrollBar()->maximum());
}

// ---------------------------------------------------------------------------
// Tray

void TForm1::naplnhinty()
{
    // Tool tip and balloon share one text, printer name plus listener state, but are cut to limits
    // of their own. It is a snapshot from showing or minimizing the window and does not follow a
    // later start or stop by itself.
    const QString hint = comboboxprinters->currentText() +
                         QString::fromUtf8(IdTCPServer1.Active() ? kActiveSuffix : kInactiveSuffix);
    TrayIcon1->setToolTip(cutTo(hint, kTrayHintLimit));
    balloonText_ = cutTo(hint, kBalloonLimit);
}

void TForm1::ApplicationEvents1Minimize()
{
    // Goes before the tray check because the balloon below shows the text prepared here.
    naplnhinty();
    // Without a tray the window could never be brought back: it stays
    // minimized on the taskbar instead.
    if (!trayAvailable_())
        return;
    hide();
    // Keeps the hidden window marked as minimized; showNormal() in restoreWindow() clears the
    // mark.
    setWindowState(windowState() | Qt::WindowMinimized);
    TrayIcon1->setVisible(true);
    TrayIcon1->showMessage(QString(), balloonText_, QSystemTrayIcon::NoIcon);
}

void TForm1::restoreWindow()
{
    // Shows the window and clears its minimized state; raising and activating then bring it before
    // other windows and ask for the focus.
    showNormal();
    raise();
    activateWindow();
}

void TForm1::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason == QSystemTrayIcon::DoubleClick) {
        TrayIcon1DblClick();
    } else if (reason == QSystemTrayIcon::MiddleClick) {
        // Qt reports a double-click for the left button only; two middle
        // clicks in quick succession count as one too.
        const auto now = std::chrono::steady_clock::now();
        // With an interval of 500 ms, clicks at 1000 and 1300 ms make a pair. Clearing the time
        // after it keeps a third click at 1500 ms from pairing with the second: it counts as a
        // first click again.
        if (now - lastMiddleClick_ <= std::chrono::milliseconds(QApplication::doubleClickInterval())) {
            lastMiddleClick_ = {};
            TrayIcon1DblClick();
        } else {
            lastMiddleClick_ = now;
        }
    }
}

void TForm1::TrayIcon1DblClick()
{
    restoreWindow();
}

void TForm1::otevt1Click()
{
    restoreWindow();
}

void TForm1::ukonit1Click()
{
    // Takes the same way as the window's close button, so closeEvent() saves the settings first
    // and a failed save keeps the program running.
    close();
}

// ---------------------------------------------------------------------------
// Service page

void TForm1::aktualizovatstavsluzby()
{
    // The buttons are locked while the state is unknown, since their captions decide what a click
    // will do.
    aktualizovatb->setEnabled(false);
    stavsluzbyl->setText(qs(kQueryingText));
    startb->setEnabled(false);
    instalovatb->setEnabled(false);

    const std::string word = servicectl::ServiceStatusText(kServiceName, scm_);
    const bool installed = word != servicectl::kNotInstalled;
    // instalovatbClick() reads this caption to choose its switch, so it has to follow the state
    // just found.
    instalovatb->setText(installed ? QStringLiteral("odinstalovat") : QStringLiteral("instalovat"));
    stavsluzbyl->setText(qs(word));
    // Any other state, such as one between stopped and running, leaves the caption of the last
    // refresh.
    if (word == servicectl::kPaused || word == servicectl::kStopped)
        startb->setText(QStringLiteral("spustit"));
    else if (word == servicectl::kRunning)
        startb->setText(QStringLiteral("zastavit"));
    startb->setEnabled(installed);
    instalovatb->setEnabled(true);
    aktualizovatb->setEnabled(true);
}

void TForm1::aktualizovatbClick()
{
    aktualizovatstavsluzby();
}

void TForm1::startbClick()
{
    if (!runner_.IsUserAnAdmin()) {
        messageBox(qs(kRightsCaption), qs(kRightsText), QMessageBox::Critical);
        return;
    }
    startb->setEnabled(false);
    // The service may have been removed since the last refresh; the button then stays disabled, as
    // it does for a service that is not installed.
    if (servicectl::ServiceStatusText(kServiceName, scm_) == servicectl::kNotInstalled)
        return;
    if (startb->text() == QStringLiteral("spustit")) {
        // An empty result means success; any other text is the reason and is appended to the
        // message.
        const std::string result = servicectl::StartServiceByName(kServiceName, scm_);
        if (!result.empty())
            messageBox(qs(kErrorCaption), qs(kCannotStartText) + qs(result), QMessageBox::Critical);
    }
    // The start request leaves the caption as it was: at most one request.
    if (startb->text() == QStringLiteral("zastavit")) {
        const std::string result = servicectl::StopServiceByName(kServiceName, scm_);
        if (!result.empty())
            messageBox(qs(kErrorCaption), qs(kCannotStopText) + qs(result), QMessageBox::Critical);
    }
    // The service manager does not wait for the new state: give it a second,
    // without answering the window meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // Reads the state anew, which also turns the caption to the opposite action once the service
    // has changed over.
    aktualizovatstavsluzby();
    startb->setEnabled(true);
}

std::string TForm1::serviceProgramPath() const
{
    // The service program is expected beside this one; programFolder() already ends in a
    // separator.
    return programFolder() + kServiceProgram;
}

void TForm1::instalovatbClick()
{
    if (!runner_.IsUserAnAdmin()) {
        messageBox(qs(kRightsCaption), qs(kRightsText), QMessageBox::Critical);
        return;
    }
    const std::string program = serviceProgramPath();
    // Checked before anything is run, so a missing program gets a message of its own. A folder of
    // that name does not pass.
    if (!QFileInfo(qs(program)).isFile()) {
        messageBox(qs(kErrorCaption), qs(kServiceMissingText), QMessageBox::Critical);
        return;
    }
    // The caption set by the last state refresh decides: "instalovat" installs, anything else
    // uninstalls.
    const char* const sw =
        instalovatb->text() == QStringLiteral("instalovat") ? " /install" : " /uninstall";
    // The quotes keep a path with spaces together as one argument, and the switch stays outside
    // them.
    std::string commandLine = "\"";
    commandLine += program;
    commandLine += '"';
    commandLine += sw;
    // Without a report there is nothing to show, but the state is read again in either case.
    if (const auto report = spustskryte(commandLine, runner_))
        showServiceProgramReport(*report);
    aktualizovatstavsluzby();
}

void TForm1::showServiceProgramReport(const platform::ProgramReport& report)
{
    // What the service program would have shown in its own box: its line on
    // standard output when it succeeded, on standard error when it failed.
    const bool ok = report.exitCode == 0;
    // A failed run that left standard error empty falls back to standard output: exit code 3 with
    // only "busy" on standard output still shows "busy", with the error icon.
    std::string text = ok || report.errorOutput.empty() ? report.output : report.errorOutput;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // A run that printed nothing but line ends opens no box.
    if (text.empty())
        return;
    const std::string program = serviceProgramPath();
    // Titles the box with the bare file name. Without a slash find_last_of() gives npos, and npos
    // + 1 wraps to 0, so the whole string is used.
    const std::string caption = program.substr(program.find_last_of('/') + 1);
    messageBox(qs(caption), qs(text), ok ? QMessageBox::Information : QMessageBox::Critical);
}

} // namespace lintra::desktop
