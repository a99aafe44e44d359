#include "desktop/qt/qtview.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QMoveEvent>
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

#include "desktop/logic/mainwindow.h"

namespace lintra::desktop {

namespace {

QString qs(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string u8(const QString& text)
{
    return text.toStdString();
}

// The tray icon's picture: a small printer.
QIcon trayPicture()
{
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
    p.end();
    return QIcon(pixmap);
}

} // namespace

void MouseUpCheckBox::mouseReleaseEvent(QMouseEvent* event)
{
    QCheckBox::mouseReleaseEvent(event);
    emit mouseUp();
}

void MouseUpCheckBox::keyReleaseEvent(QKeyEvent* event)
{
    // The box toggles at the release of the space bar it was pressed with.
    const bool toggles = event->key() == Qt::Key_Space && !event->isAutoRepeat() && isDown();
    QCheckBox::keyReleaseEvent(event);
    if (toggles)
        emit mouseUp();
}

void ExitEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        emit exited();
}

MinimizeWatcher::MinimizeWatcher(QWidget* window) : QObject(window)
{
    setObjectName(QStringLiteral("minimizeWatcher"));
    window->installEventFilter(this);
}

bool MinimizeWatcher::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        auto* window = static_cast<QWidget*>(watched);
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) {
            // After the change has been handled, so the window manager sees
            // the normal state as the answer to its request.
            QMetaObject::invokeMethod(
                window,
                [window] { window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen)); },
                Qt::QueuedConnection);
            return false;
        }
        if (window->isMinimized() && !(change->oldState() & Qt::WindowMinimized))
            emit minimized();
    }
    return false;
}

EmbeddedTrayMouse::EmbeddedTrayMouse(QMenu* menu, QObject* parent) : QObject(parent), menu_(menu)
{
    setObjectName(QStringLiteral("embeddedTrayMouse"));
    menuTimer_.setSingleShot(true);
    connect(&menuTimer_, &QTimer::timeout, this, [this] { menu_->popup(menuAt_); });
    // The icon's widget is Qt's own and may be made again when the tray
    // changes, so the whole program's events are watched for it.
    QCoreApplication::instance()->installEventFilter(this);
}

bool EmbeddedTrayMouse::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick)
        return false;
    // Qt names the widget of an icon docked in an X11 tray so.
    if (!watched->isWidgetType() || watched->objectName() != QLatin1String("QSystemTrayIconSys"))
        return false;
    seen_ = true;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (type == QEvent::MouseButtonDblClick) {
        menuTimer_.stop();
        emit doubleClicked();
        return true;
    }
    if (mouse->button() == Qt::RightButton) {
        menuAt_ = mouse->globalPosition().toPoint();
        menuTimer_.start(QApplication::doubleClickInterval());
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------

QtView::QtView(std::function<bool()> trayAvailable)
    : trayAvailable_(trayAvailable ? std::move(trayAvailable)
                                   : std::function<bool()>([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
{
    buildWindow();
    connectHandlers();
    trayIcon->show();
}

QtView::~QtView() = default;

template <typename F> void QtView::toWindow(F&& event)
{
    if (MainWindow* w = boundWindow())
        event(*w);
}

void QtView::buildWindow()
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(qs(kWindowCaption));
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
    printerBox->setEditable(true);
    printerBox->setInsertPolicy(QComboBox::NoInsert);
    printerBox->completer()->setCompletionMode(QCompleter::InlineCompletion);
    printerBox->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // The printer is the box's text as typed: the combo box would otherwise
    // replace a text matching an entry ignoring case by that entry when the
    // editing ends (focus loss, Enter).
    QObject::disconnect(printerBox->lineEdit(), &QLineEdit::editingFinished, printerBox, nullptr);
    QObject::disconnect(printerBox->lineEdit(), &QLineEdit::returnPressed, printerBox, nullptr);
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

    startAction = new QAction(qs(kStartCaption), this);
    startAction->setObjectName(QStringLiteral("startAction"));
    startButton = new QPushButton(startAction->text(), settingsPage);
    startButton->setObjectName(QStringLiteral("startButton"));
    startButton->setGeometry(3, 84, 75, 25);

    settingsNotice = new QLabel(settingsPage);
    settingsNotice->setObjectName(QStringLiteral("settingsNotice"));
    settingsNotice->setWordWrap(true);
    settingsNotice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    settingsNotice->setGeometry(3, 150, 452, 60);
    settingsNotice->hide();

    // "log": the view fills its page.
    auto* logLayout = new QVBoxLayout(logPage);
    logLayout->setContentsMargins(0, 0, 0, 0);
    logView = new QPlainTextEdit(logPage);
    logView->setObjectName(QStringLiteral("logView"));
    logView->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A vertical scroll bar reaches the older lines.
    logView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    logView->setFont(font);
    logLayout->addWidget(logView);

    // "služba"
    serviceStateLabel = new QLabel(qs(kDesignStateText), servicePage);
    serviceStateLabel->setObjectName(QStringLiteral("serviceStateLabel"));
    serviceStateLabel->setGeometry(136, 24, 320, 17);
    refreshButton = new QPushButton(QStringLiteral("aktualizovat"), servicePage);
    refreshButton->setObjectName(QStringLiteral("refreshButton"));
    refreshButton->setGeometry(16, 20, 89, 25);
    serviceButton = new QPushButton(qs(kStartCaption), servicePage);
    serviceButton->setObjectName(QStringLiteral("serviceButton"));
    serviceButton->setGeometry(16, 51, 89, 25);
    installButton = new QPushButton(qs(kInstallCaption), servicePage);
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
    trayIcon->setContextMenu(trayMenu);

    minimizeWatcher = new MinimizeWatcher(this);
    embeddedTrayMouse = new EmbeddedTrayMouse(trayMenu, this);

    // Client area at the design size, centred on the desktop.
    resize(464, 261);
    centreOnDesktop();
}

// Centres the whole window, its frame included, on the desktop's free area.
// The frame is known only once the window manager has framed the window, so
// before that the client area is centred, and the first mapping corrects it.
void QtView::centreOnDesktop()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QSize whole = frameGeometry().size();
    move(area.x() + (area.width() - whole.width()) / 2, area.y() + (area.height() - whole.height()) / 2);
}

void QtView::connectHandlers()
{
    connect(printerBox, &QComboBox::editTextChanged, this,
            [this] { toWindow([](MainWindow& w) { w.printerBoxChanged(); }); });
    connect(portEdit, &ExitEdit::exited, this,
            [this] { toWindow([](MainWindow& w) { w.portEditExited(); }); });
    connect(autoStartBox, &MouseUpCheckBox::mouseUp, this,
            [this] { toWindow([](MainWindow& w) { w.autoStartBoxClicked(); }); });
    connect(startWithSystemBox, &MouseUpCheckBox::mouseUp, this,
            [this] { toWindow([](MainWindow& w) { w.startWithSystemBoxClicked(); }); });
    connect(startButton, &QPushButton::clicked, startAction, &QAction::trigger);
    connect(startAction, &QAction::triggered, this,
            [this] { toWindow([](MainWindow& w) { w.startButtonClicked(); }); });
    connect(refreshButton, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.refreshButtonClicked(); }); });
    connect(serviceButton, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.serviceButtonClicked(); }); });
    connect(installButton, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.installButtonClicked(); }); });
    connect(openAction, &QAction::triggered, this,
            [this] { toWindow([](MainWindow& w) { w.openActionTriggered(); }); });
    connect(quitAction, &QAction::triggered, this,
            [this] { toWindow([](MainWindow& w) { w.quitActionTriggered(); }); });
    connect(trayIcon, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { trayActivated(r); });
    connect(embeddedTrayMouse, &EmbeddedTrayMouse::doubleClicked, this,
            [this] { toWindow([](MainWindow& w) { w.trayIconDoubleClicked(); }); });
    // After the state change has been handled, so hiding does not fight it.
    connect(minimizeWatcher, &MinimizeWatcher::minimized, this,
            [this] { toWindow([](MainWindow& w) { w.windowMinimized(); }); }, Qt::QueuedConnection);
}

// The icon's own reports. An embedded icon's clicks are read by
// EmbeddedTrayMouse. A tray that speaks the StatusNotifierItem protocol
// reports each click on its own (left: Trigger, middle: MiddleClick, right:
// Context, if the tray does not show the menu itself) and no double-click,
// so two clicks of one button within the double-click time count as one.
void QtView::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (embeddedTrayMouse->seen())
        return;
    if (reason == QSystemTrayIcon::DoubleClick) {
        toWindow([](MainWindow& w) { w.trayIconDoubleClicked(); });
        return;
    }
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::MiddleClick &&
        reason != QSystemTrayIcon::Context)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (reason == lastClick_ && now - lastClickAt_ <= std::chrono::milliseconds(QApplication::doubleClickInterval())) {
        lastClick_ = QSystemTrayIcon::Unknown;
        toWindow([](MainWindow& w) { w.trayIconDoubleClicked(); });
    } else {
        lastClick_ = reason;
        lastClickAt_ = now;
    }
}

void QtView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only when the window becomes visible, not when the window system
    // merely reports it mapped.
    if (!event->spontaneous())
        toWindow([](MainWindow& w) { w.windowShown(); });
}

void QtView::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // The window manager moves the window into its new frame: the first such
    // move tells the frame's size, so the whole window can now be centred.
    if (event->spontaneous() && !placedByFrame_ && frameGeometry().size() != size()) {
        placedByFrame_ = true;
        centreOnDesktop();
    }
}

void QtView::closeEvent(QCloseEvent* event)
{
    if (MainWindow* w = boundWindow(); w && !w->windowClosing()) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

QPushButton* QtView::button(Button which) const
{
    switch (which) {
    case Button::Start: return startButton;
    case Button::Refresh: return refreshButton;
    case Button::Service: return serviceButton;
    case Button::Install: return installButton;
    }
    return startButton;
}

// ---------------------------------------------------------------------------
// MainWindowView

void QtView::setPrinterEntries(const std::vector<std::string>& names)
{
    const QSignalBlocker block(printerBox);
    printerBox->clear();
    for (const std::string& name : names)
        printerBox->addItem(qs(name));
    printerBox->setCurrentIndex(-1);
    printerBox->setEditText(QString());
}

void QtView::selectPrinter(int index)
{
    const QSignalBlocker block(printerBox);
    printerBox->setCurrentIndex(index);
    printerBox->setEditText(index >= 0 ? printerBox->itemText(index) : QString());
}

void QtView::setPrinterText(const std::string& text)
{
    const QSignalBlocker block(printerBox);
    printerBox->setCurrentIndex(-1);
    printerBox->setEditText(qs(text));
}

std::string QtView::printerText()
{
    return u8(printerBox->currentText());
}

std::string QtView::portText()
{
    return u8(portEdit->text());
}

void QtView::setPortText(const std::string& text)
{
    const QSignalBlocker block(portEdit);
    portEdit->setText(qs(text));
}

bool QtView::autoStartChecked()
{
    return autoStartBox->isChecked();
}

void QtView::setAutoStartChecked(bool checked)
{
    const QSignalBlocker block(autoStartBox);
    autoStartBox->setChecked(checked);
}

bool QtView::startWithSystemChecked()
{
    return startWithSystemBox->isChecked();
}

void QtView::setStartWithSystemChecked(bool checked)
{
    const QSignalBlocker block(startWithSystemBox);
    startWithSystemBox->setChecked(checked);
}

void QtView::showSettingsPage()
{
    pages->setCurrentWidget(settingsPage);
}

void QtView::setSettingsNotice(const std::string& text)
{
    settingsNotice->setText(qs(text));
    settingsNotice->setVisible(!text.empty());
}

std::string QtView::caption(Button which)
{
    return u8(button(which)->text());
}

void QtView::setCaption(Button which, const std::string& caption)
{
    button(which)->setText(qs(caption));
    if (which == Button::Start)
        startAction->setText(qs(caption));
}

void QtView::setEnabled(Button which, bool enabled)
{
    button(which)->setEnabled(enabled);
}

void QtView::setServiceStateText(const std::string& text)
{
    serviceStateLabel->setText(qs(text));
}

void QtView::setLogLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list.append(qs(line));
    logView->setPlainText(list.join(u'\n'));
}

void QtView::appendLogLine(const std::string& line)
{
    logView->appendPlainText(qs(line));
    logView->moveCursor(QTextCursor::End);
    logView->ensureCursorVisible();
    logView->verticalScrollBar()->setValue(logView->verticalScrollBar()->maximum());
}

void QtView::messageBox(BoxIcon icon, const std::string& caption, const std::string& text)
{
    QString shown = qs(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::Information, qs(caption),
                    shown, QMessageBox::Ok, this);
    box.exec();
}

bool QtView::hasTray()
{
    return trayAvailable_();
}

void QtView::setTrayHint(const std::string& hint)
{
    trayIcon->setToolTip(qs(hint));
}

void QtView::showBalloon(const std::string& text)
{
    trayIcon->showMessage(QString(), qs(text), QSystemTrayIcon::NoIcon);
}

void QtView::hideToTray()
{
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
    trayIcon->setVisible(true);
}

void QtView::restoreWindow()
{
    showNormal();
    raise();
    activateWindow();
}

void QtView::closeWindow()
{
    close();
}

void QtView::callOnMainThread(const std::function<void()>& call)
{
    // A blocking queued call from the GUI thread to itself would deadlock.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void QtView::queueOnMainThread(std::function<void()> call)
{
    // The view is the context: a call still queued when it is destroyed is
    // dropped with it.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void QtView::processEvents(bool userInput)
{
    QCoreApplication::processEvents(userInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

} // namespace lintra::desktop
