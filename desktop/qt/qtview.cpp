#include "desktop/qt/qtview.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QGridLayout>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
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

std::string u8(const QString& text) { return text.toStdString(); }

// An editable printer box that completes a typed name from its entries,
// ignoring case, and keeps the text as typed.
QComboBox* printerBox(const char* name)
{
    auto* box = new QComboBox;
    box->setObjectName(QLatin1String(name));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->completer()->setCompletionMode(QCompleter::InlineCompletion);
    box->completer()->setCaseSensitivity(Qt::CaseInsensitive);
    // The printer is the box's text as typed: the combo box would otherwise
    // replace a text matching an entry ignoring case by that entry when the
    // editing ends (focus loss, Enter).
    QObject::disconnect(box->lineEdit(), &QLineEdit::editingFinished, box, nullptr);
    QObject::disconnect(box->lineEdit(), &QLineEdit::returnPressed, box, nullptr);
    box->setFixedSize(249, 23);
    return box;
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
    p.drawRect(QRectF(9.5, 2.5, 13, 10));  // paper going in
    p.setBrush(QColor(0x2e, 0x6d, 0xb4));
    p.drawRoundedRect(QRectF(2.5, 10.5, 27, 13), 3, 3);  // body
    p.setBrush(Qt::white);
    p.drawRect(QRectF(8.5, 19.5, 15, 10));  // paper coming out
    p.setPen(QPen(QColor(0x20, 0x30, 0x50), 1));
    p.drawLine(QPointF(11, 23), QPointF(21, 23));
    p.drawLine(QPointF(11, 26), QPointF(19, 26));
    p.setBrush(QColor(0x7c, 0xe0, 0x7c));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(23, 13, 4, 4));  // lamp
    p.end();
    return QIcon(pixmap);
}

// The window's client area at its design size, and its status line's height.
constexpr QSize kClientSize(464, 261);
constexpr int kStatusLineHeight = 19;

}  // namespace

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
                [window] {
                    window->setWindowState(window->windowState() &
                                           ~(Qt::WindowMaximized | Qt::WindowFullScreen));
                },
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
    : trayAvailable_(trayAvailable ? std::move(trayAvailable) : std::function<bool()>([] {
          return QSystemTrayIcon::isSystemTrayAvailable();
      }))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(qs(kWindowCaption));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(trayPicture());

    createActions();
    pages_ = new QTabWidget;
    pages_->setObjectName(QStringLiteral("pages"));
    pages_->addTab(createSettingsPage(), QStringLiteral("nastavení"));
    pages_->addTab(createLogPage(), QStringLiteral("log"));
    pages_->addTab(createServicePage(), QStringLiteral("služba"));
    pages_->addTab(createPrintersPage(), qs(kPrintersPageCaption));
    auto* statusLine = new QStatusBar;
    statusLine->setObjectName(QStringLiteral("statusLine"));
    statusLine->setFixedHeight(kStatusLineHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pages_, 1);
    layout->addWidget(statusLine);

    createTrayIcon();
    minimizeWatcher_ = new MinimizeWatcher(this);
    embeddedTrayMouse_ = new EmbeddedTrayMouse(trayMenu_, this);
    connectHandlers();

    // Client area at the design size, centred on the desktop.
    resize(kClientSize);
    centreOnDesktop();
    trayIcon_->show();
}

QtView::~QtView() = default;

template <typename F>
void QtView::toWindow(F&& event)
{
    if (MainWindow* w = boundWindow())
        event(*w);
}

void QtView::createActions()
{
    startAction_ = new QAction(qs(kStartCaption), this);
    startAction_->setObjectName(QStringLiteral("startAction"));
    openAction_ = new QAction(QStringLiteral("otevřít"), this);
    openAction_->setObjectName(QStringLiteral("openAction"));
    quitAction_ = new QAction(QStringLiteral("ukončit"), this);
    quitAction_->setObjectName(QStringLiteral("quitAction"));
}

// "nastavení": the printer and its port side by side with their captions
// above them, the start button below the printer, the two check boxes below
// the port, and room for a notice under all of them.
QWidget* QtView::createSettingsPage()
{
    settingsPage_ = new QWidget;
    settingsPage_->setObjectName(QStringLiteral("settingsPage"));

    auto* printerLabel = new QLabel(QStringLiteral("seznam tiskáren"));
    printerLabel->setObjectName(QStringLiteral("printerLabel"));
    printerBox_ = printerBox("printerBox");
    printerLabel->setBuddy(printerBox_);

    auto* portLabel = new QLabel(QStringLiteral("port"));
    portLabel->setObjectName(QStringLiteral("portLabel"));
    portEdit_ = new ExitEdit;
    portEdit_->setObjectName(QStringLiteral("portEdit"));
    portEdit_->setFixedSize(121, 23);
    portLabel->setBuddy(portEdit_);

    startButton_ = new QPushButton(startAction_->text());
    startButton_->setObjectName(QStringLiteral("startButton"));
    startButton_->setFixedSize(75, 25);
    autoStartBox_ = new MouseUpCheckBox(QStringLiteral("automaticky spustit server"));
    autoStartBox_->setObjectName(QStringLiteral("autoStartBox"));
    startWithSystemBox_ = new MouseUpCheckBox(QStringLiteral("po spuštění windows"));
    startWithSystemBox_->setObjectName(QStringLiteral("startWithSystemBox"));

    settingsNotice_ = new QLabel;
    settingsNotice_->setObjectName(QStringLiteral("settingsNotice"));
    settingsNotice_->setWordWrap(true);
    settingsNotice_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    settingsNotice_->hide();

    // Rows of the design's heights: captions, the edits, a gap, the start
    // button with the first box at its middle, the second box, the notice.
    auto* grid = new QGridLayout(settingsPage_);
    grid->setContentsMargins(3, 14, 0, 0);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(0);
    grid->setRowMinimumHeight(0, 18);
    grid->setRowMinimumHeight(2, 29);
    grid->setRowMinimumHeight(4, 11);
    grid->setRowMinimumHeight(5, 30);
    grid->addWidget(printerLabel, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(printerBox_, 1, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(portLabel, 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(portEdit_, 1, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(startButton_, 3, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(autoStartBox_, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(startWithSystemBox_, 5, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(settingsNotice_, 6, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(6, 1);
    return settingsPage_;
}

// "log": the view fills its page.
QWidget* QtView::createLogPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("logPage"));
    logView_ = new QPlainTextEdit;
    logView_->setObjectName(QStringLiteral("logView"));
    logView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // A vertical scroll bar reaches the older lines.
    logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(logView_);
    return page;
}

// "služba": the three buttons in a column, the refresh and the start button
// close together and the install button apart, the service's state beside
// the refresh button.
QWidget* QtView::createServicePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("servicePage"));
    const auto pageButton = [](const QString& caption, const char* name) {
        auto* button = new QPushButton(caption);
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(89, 25);
        return button;
    };
    refreshButton_ = pageButton(QStringLiteral("aktualizovat"), "refreshButton");
    serviceButton_ = pageButton(qs(kStartCaption), "serviceButton");
    installButton_ = pageButton(qs(kInstallCaption), "installButton");
    serviceStateLabel_ = new QLabel(qs(kDesignStateText));
    serviceStateLabel_->setObjectName(QStringLiteral("serviceStateLabel"));
    // A failed start adds its reason, which may be longer than the page is
    // wide: it wraps instead of being cut at the window's edge.
    serviceStateLabel_->setWordWrap(true);
    // The status page of the running service, opened in the browser by the
    // window's logic (not by Qt, which would open it itself).
    statusLink_ = new QLabel;
    statusLink_->setObjectName(QStringLiteral("statusLink"));
    statusLink_->setTextFormat(Qt::RichText);
    statusLink_->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    setStatusLinkEnabled(false);

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(16, 20, 0, 0);
    grid->setHorizontalSpacing(31);
    grid->setVerticalSpacing(6);
    grid->addWidget(refreshButton_, 0, 0);
    grid->addWidget(serviceStateLabel_, 0, 1);
    grid->addWidget(serviceButton_, 1, 0);
    grid->addWidget(statusLink_, 1, 1);
    grid->setRowMinimumHeight(2, 14);
    grid->addWidget(installButton_, 3, 0);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(4, 1);
    return page;
}

// "tiskárny": the further printers' list on the left, the port field and the
// printer box beside it with their captions above them, the three buttons
// below them in a row.
QWidget* QtView::createPrintersPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("printersPage"));
    portList_ = new QListWidget;
    portList_->setObjectName(QStringLiteral("portList"));
    portList_->setSelectionMode(QAbstractItemView::SingleSelection);
    portList_->setFixedWidth(170);

    auto* portLabel = new QLabel(QStringLiteral("port"));
    portLabel->setObjectName(QStringLiteral("portPagePortLabel"));
    portPagePortEdit_ = new QLineEdit;
    portPagePortEdit_->setObjectName(QStringLiteral("portPagePortEdit"));
    portPagePortEdit_->setFixedSize(121, 23);
    portLabel->setBuddy(portPagePortEdit_);
    auto* printerLabel = new QLabel(QStringLiteral("tiskárna"));
    printerLabel->setObjectName(QStringLiteral("portPagePrinterLabel"));
    portPagePrinterBox_ = printerBox("portPagePrinterBox");
    printerLabel->setBuddy(portPagePrinterBox_);

    const auto pageButton = [](const char* caption, const char* name) {
        auto* button = new QPushButton(qs(caption));
        button->setObjectName(QLatin1String(name));
        button->setFixedSize(75, 25);
        return button;
    };
    addPortButton_ = pageButton(kAddPortCaption, "addPortButton");
    changePortButton_ = pageButton(kChangePortCaption, "changePortButton");
    removePortButton_ = pageButton(kRemovePortCaption, "removePortButton");
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(addPortButton_);
    buttons->addWidget(changePortButton_);
    buttons->addWidget(removePortButton_);
    buttons->addStretch(1);

    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(3, 8, 8, 8);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->addWidget(portList_, 0, 0, 7, 1);
    grid->addWidget(portLabel, 0, 1, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(portPagePortEdit_, 1, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->setRowMinimumHeight(2, 8);
    grid->addWidget(printerLabel, 3, 1, Qt::AlignLeft | Qt::AlignBottom);
    grid->addWidget(portPagePrinterBox_, 4, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->setRowMinimumHeight(5, 12);
    grid->addLayout(buttons, 6, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(7, 1);
    return page;
}

// The tray icon with its menu of two items.
void QtView::createTrayIcon()
{
    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("trayMenu"));
    trayMenu_->addAction(openAction_);
    trayMenu_->addAction(quitAction_);
    trayIcon_ = new QSystemTrayIcon(trayPicture(), this);
    trayIcon_->setObjectName(QStringLiteral("trayIcon"));
    trayIcon_->setContextMenu(trayMenu_);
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
    connect(printerBox_, &QComboBox::editTextChanged, this,
            [this] { toWindow([](MainWindow& w) { w.printerBoxChanged(); }); });
    connect(portEdit_, &ExitEdit::exited, this,
            [this] { toWindow([](MainWindow& w) { w.portEditExited(); }); });
    connect(autoStartBox_, &MouseUpCheckBox::mouseUp, this,
            [this] { toWindow([](MainWindow& w) { w.autoStartBoxClicked(); }); });
    connect(startWithSystemBox_, &MouseUpCheckBox::mouseUp, this,
            [this] { toWindow([](MainWindow& w) { w.startWithSystemBoxClicked(); }); });
    connect(startButton_, &QPushButton::clicked, startAction_, &QAction::trigger);
    connect(startAction_, &QAction::triggered, this,
            [this] { toWindow([](MainWindow& w) { w.startButtonClicked(); }); });
    connect(refreshButton_, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.refreshButtonClicked(); }); });
    connect(serviceButton_, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.serviceButtonClicked(); }); });
    connect(statusLink_, &QLabel::linkActivated, this,
            [this] { toWindow([](MainWindow& w) { w.statusLinkClicked(); }); });
    connect(installButton_, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.installButtonClicked(); }); });
    connect(portList_, &QListWidget::currentRowChanged, this,
            [this] { toWindow([](MainWindow& w) { w.portRowSelected(); }); });
    connect(addPortButton_, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.addPortClicked(); }); });
    connect(changePortButton_, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.changePortClicked(); }); });
    connect(removePortButton_, &QPushButton::clicked, this,
            [this] { toWindow([](MainWindow& w) { w.removePortClicked(); }); });
    connect(openAction_, &QAction::triggered, this,
            [this] { toWindow([](MainWindow& w) { w.openActionTriggered(); }); });
    connect(quitAction_, &QAction::triggered, this,
            [this] { toWindow([](MainWindow& w) { w.quitActionTriggered(); }); });
    connect(trayIcon_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { trayActivated(r); });
    connect(embeddedTrayMouse_, &EmbeddedTrayMouse::doubleClicked, this,
            [this] { toWindow([](MainWindow& w) { w.trayIconDoubleClicked(); }); });
    // After the state change has been handled, so hiding does not fight it.
    connect(
        minimizeWatcher_, &MinimizeWatcher::minimized, this,
        [this] { toWindow([](MainWindow& w) { w.windowMinimized(); }); }, Qt::QueuedConnection);
}

// The icon's own reports. An embedded icon's clicks are read by
// EmbeddedTrayMouse. A tray that speaks the StatusNotifierItem protocol
// reports each click on its own (left: Trigger, middle: MiddleClick, right:
// Context, if the tray does not show the menu itself) and no double-click,
// so two clicks of one button within the double-click time count as one.
void QtView::trayActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (embeddedTrayMouse_->seen())
        return;
    if (reason == QSystemTrayIcon::DoubleClick) {
        toWindow([](MainWindow& w) { w.trayIconDoubleClicked(); });
        return;
    }
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::MiddleClick &&
        reason != QSystemTrayIcon::Context)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (reason == lastClick_ &&
        now - lastClickAt_ <= std::chrono::milliseconds(QApplication::doubleClickInterval())) {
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
    case Button::Start:
        return startButton_;
    case Button::Refresh:
        return refreshButton_;
    case Button::Service:
        return serviceButton_;
    case Button::Install:
        return installButton_;
    case Button::AddPort:
        return addPortButton_;
    case Button::ChangePort:
        return changePortButton_;
    case Button::RemovePort:
        return removePortButton_;
    }
    return startButton_;
}

// ---------------------------------------------------------------------------
// MainWindowView

namespace {

// Replaces a printer box's entries, selecting none, with an empty text.
void fillPrinterBox(QComboBox* box, const std::vector<std::string>& names)
{
    const QSignalBlocker block(box);
    box->clear();
    for (const std::string& name : names)
        box->addItem(qs(name));
    box->setCurrentIndex(-1);
    box->setEditText(QString());
}

}  // namespace

void QtView::setPrinterEntries(const std::vector<std::string>& names) { fillPrinterBox(printerBox_, names); }

void QtView::selectPrinter(int index)
{
    const QSignalBlocker block(printerBox_);
    printerBox_->setCurrentIndex(index);
    printerBox_->setEditText(index >= 0 ? printerBox_->itemText(index) : QString());
}

void QtView::setPrinterText(const std::string& text)
{
    const QSignalBlocker block(printerBox_);
    printerBox_->setCurrentIndex(-1);
    printerBox_->setEditText(qs(text));
}

std::string QtView::printerText() { return u8(printerBox_->currentText()); }

void QtView::setPortRows(const std::vector<std::string>& rows)
{
    const QSignalBlocker block(portList_);
    portList_->clear();
    for (const std::string& row : rows)
        portList_->addItem(qs(row));
    portList_->setCurrentRow(-1);
}

int QtView::selectedPortRow() { return portList_->currentRow(); }

void QtView::setPortPrinterEntries(const std::vector<std::string>& names)
{
    fillPrinterBox(portPagePrinterBox_, names);
}

std::string QtView::portPagePortText() { return u8(portPagePortEdit_->text()); }

void QtView::setPortPagePortText(const std::string& text) { portPagePortEdit_->setText(qs(text)); }

std::string QtView::portPagePrinterText() { return u8(portPagePrinterBox_->currentText()); }

void QtView::setPortPagePrinterText(const std::string& text)
{
    const QSignalBlocker block(portPagePrinterBox_);
    portPagePrinterBox_->setCurrentIndex(portPagePrinterBox_->findText(qs(text), Qt::MatchExactly));
    portPagePrinterBox_->setEditText(qs(text));
}

std::string QtView::portText() { return u8(portEdit_->text()); }

void QtView::setPortText(const std::string& text)
{
    const QSignalBlocker block(portEdit_);
    portEdit_->setText(qs(text));
}

bool QtView::autoStartChecked() { return autoStartBox_->isChecked(); }

void QtView::setAutoStartChecked(bool checked)
{
    const QSignalBlocker block(autoStartBox_);
    autoStartBox_->setChecked(checked);
}

bool QtView::startWithSystemChecked() { return startWithSystemBox_->isChecked(); }

void QtView::setStartWithSystemChecked(bool checked)
{
    const QSignalBlocker block(startWithSystemBox_);
    startWithSystemBox_->setChecked(checked);
}

void QtView::showSettingsPage() { pages_->setCurrentWidget(settingsPage_); }

void QtView::setSettingsNotice(const std::string& text)
{
    settingsNotice_->setText(qs(text));
    settingsNotice_->setVisible(!text.empty());
}

std::string QtView::caption(Button which) { return u8(button(which)->text()); }

void QtView::setCaption(Button which, const std::string& caption)
{
    button(which)->setText(qs(caption));
    if (which == Button::Start)
        startAction_->setText(qs(caption));
}

void QtView::setEnabled(Button which, bool enabled) { button(which)->setEnabled(enabled); }

void QtView::setServiceStateText(const std::string& text) { serviceStateLabel_->setText(qs(text)); }

// A disabled link is plain text: Qt would still paint it in the link colour.
void QtView::setStatusLinkEnabled(bool enabled)
{
    const QString text = qs(kStatusLinkText);
    statusLink_->setText(enabled ? QStringLiteral("<a href=\"status\">%1</a>").arg(text) : text);
    statusLink_->setEnabled(enabled);
}

void QtView::setLogLines(const std::vector<std::string>& lines)
{
    QStringList list;
    for (const std::string& line : lines)
        list.append(qs(line));
    logView_->setPlainText(list.join(u'\n'));
}

void QtView::appendLogLine(const std::string& line)
{
    logView_->appendPlainText(qs(line));
    logView_->moveCursor(QTextCursor::End);
    logView_->ensureCursorVisible();
    logView_->verticalScrollBar()->setValue(logView_->verticalScrollBar()->maximum());
}

void QtView::messageBox(BoxIcon icon, const std::string& caption, const std::string& text)
{
    QString shown = qs(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::Information, qs(caption),
                    shown, QMessageBox::Ok, this);
    box.exec();
}

bool QtView::hasTray() { return trayAvailable_(); }

void QtView::setTrayHint(const std::string& hint) { trayIcon_->setToolTip(qs(hint)); }

void QtView::showBalloon(const std::string& text)
{
    trayIcon_->showMessage(QString(), qs(text), QSystemTrayIcon::NoIcon);
}

void QtView::hideToTray()
{
    hide();
    setWindowState(windowState() | Qt::WindowMinimized);
    trayIcon_->setVisible(true);
}

void QtView::restoreWindow()
{
    showNormal();
    raise();
    activateWindow();
}

void QtView::closeWindow() { close(); }

void QtView::callOnMainThread(const std::function<void()>& call)
{
    // A blocking queued call from the GUI thread to itself would deadlock.
    if (QThread::currentThread() == thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(
        this, [&call] { call(); }, Qt::BlockingQueuedConnection);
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

}  // namespace lintra::desktop
