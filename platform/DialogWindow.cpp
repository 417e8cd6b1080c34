// The Qt window behind a CDialog: controls from the template, Qt events as dialog messages.
#include "platform/DialogWindow.h"

#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/DialogAccessible.h"
#include "platform/WindowX11.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionFrame>

namespace platform {
namespace {

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
    const long long nProduct = static_cast<long long>(nNumber) * nNumerator;
    return static_cast<int>((nProduct + nDenominator / 2) / nDenominator);
}

QFont TemplateFont(const CDialogTemplate& dlgTemplate) {
    QFont font(QString::fromStdString(dlgTemplate.strFontFace));
    font.setPointSize(dlgTemplate.nFontPoints);
    return font;
}

// How often, and for how long, an iconified window without a minimise box asks to be shown again:
// on a loaded machine the window manager can take seconds to act on the request.
constexpr int kRestoreIntervalMs = 50;
constexpr int kRestoreTicks = 400;

bool TakesTab(const CControlTemplate& control) {
    return control.HasStyle("tabstop");
}

// A list whose arrow keys select as a list box does: with nothing selected, Down, Up and Home
// select the first line and End the last. Qt's own view only moves its current line, which it
// puts on the first line when the list gets the focus, so Down went to the second line, or
// nowhere in a list of one, and nothing was selected.
class CListWidget : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    void keyPressEvent(QKeyEvent* pEvent) override {
        const int nKey = pEvent->key();
        const bool bMoves = nKey == Qt::Key_Down || nKey == Qt::Key_Up || nKey == Qt::Key_Home ||
                            nKey == Qt::Key_End;
        if (bMoves && count() > 0 && selectedItems().isEmpty() &&
            (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            setCurrentRow(nKey == Qt::Key_End ? count() - 1 : 0,
                          QItemSelectionModel::ClearAndSelect);
            pEvent->accept();
            return;
        }
        QListWidget::keyPressEvent(pEvent);
    }
};

} // namespace

CDialogUnits CDialogUnits::OfFont(const QFont& font) {
    const QFontMetrics metrics(font);
    CDialogUnits units;
    // The base width is the average width of the 52 Latin letters, rounded; the templates' sizes
    // were laid out against that measure.
    const int nWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    units.nBaseX = (nWidth / 26 + 1) / 2;
    units.nBaseY = metrics.height();
    return units;
}

int CDialogUnits::X(int nUnits) const {
    return MulDiv(nUnits, nBaseX, 4);
}
int CDialogUnits::Y(int nUnits) const {
    return MulDiv(nUnits, nBaseY, 8);
}

CDialogWindow::CDialogWindow(CDialog& owner, const CDialogTemplate& dlgTemplate, QWidget* pParent)
    : QDialog(pParent), m_owner(owner), m_template(dlgTemplate) {
    InstallDialogAccessibility();
    const QFont font = TemplateFont(m_template);
    setFont(font);
    m_units = CDialogUnits::OfFont(font);
    setWindowTitle(QString::fromStdString(m_template.strCaption));
    ApplyWindowStyles();
    setFixedSize(m_units.X(m_template.cx), m_units.Y(m_template.cy));
    for (const CControlTemplate& control : m_template.controls) {
        QWidget* pWidget = MakeControl(control);
        pWidget->setGeometry(m_units.X(control.x), m_units.Y(control.y), m_units.X(control.cx),
                             m_units.Y(control.cy));
        pWidget->setFocusPolicy(TakesTab(control) ? Qt::StrongFocus
                                                  : (qobject_cast<QLabel*>(pWidget) != nullptr ||
                                                             qobject_cast<QGroupBox*>(pWidget)
                                                         ? Qt::NoFocus
                                                         : Qt::ClickFocus));
        if (!control.strText.empty() && control.strKind != "icon")
            pWidget->setAccessibleName(
                QString::fromStdString(control.strText).remove('&').trimmed());
        if (control.nId != -1)
            m_controls[control.nId] = pWidget;
        m_ordered.push_back(pWidget);
        ConnectNotifications(control, pWidget);
    }
    for (std::size_t i = 1; i < m_ordered.size(); ++i)
        QWidget::setTabOrder(m_ordered[i - 1], m_ordered[i]);
    SetBuddies();
    m_restoreTimer.setInterval(kRestoreIntervalMs);
    connect(&m_restoreTimer, &QTimer::timeout, this, &CDialogWindow::OnRestoreTick);
}

void CDialogWindow::ApplyWindowStyles() {
    Qt::WindowFlags flags;
    if (m_template.HasStyle("toolwindow")) {
        flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;
        setAttribute(Qt::WA_ShowWithoutActivating);
    } else {
        flags = (m_template.HasStyle("appwindow") ? Qt::Window : Qt::Dialog) |
                Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (m_template.HasStyle("sysmenu"))
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (m_template.HasStyle("minimizebox"))
            flags |= Qt::WindowMinimizeButtonHint;
    }
    if (m_template.HasStyle("topmost"))
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    setSizeGripEnabled(false);
}

namespace {

// Tests and accessibility tools find a control by its number. It is set before the control gets
// any text: setting a text makes Qt create the control's accessible interface, which is kept.
template <class T> T* NewControl(const CControlTemplate& control, QWidget* pParent) {
    auto* pWidget = new T(pParent);
    pWidget->setProperty("controlId", control.nId);
    return pWidget;
}

} // namespace

QWidget* CDialogWindow::MakeControl(const CControlTemplate& control) {
    const QString strText = QString::fromStdString(control.strText);
    const std::string& kind = control.strKind;
    if (kind == "button" || kind == "defbutton" || kind == "toggle") {
        auto* pButton = NewControl<QPushButton>(control, this);
        // Enter is routed by keyPressEvent, so Qt's own default-button tracking stays off.
        pButton->setAutoDefault(false);
        pButton->setDefault(kind == "defbutton");
        pButton->setCheckable(kind == "toggle");
        pButton->setText(strText);
        return pButton;
    }
    if (kind == "checkbox") {
        auto* pCheck = NewControl<QCheckBox>(control, this);
        pCheck->setText(strText);
        return pCheck;
    }
    if (kind == "edit") {
        if (control.HasStyle("multiline")) {
            auto* pText = NewControl<QPlainTextEdit>(control, this);
            pText->setReadOnly(control.HasStyle("readonly"));
            pText->setFrameShape(control.HasStyle("border") ? QFrame::StyledPanel
                                                            : QFrame::NoFrame);
            pText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            pText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            pText->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            pText->setContentsMargins(0, 0, 0, 0);
            pText->document()->setDocumentMargin(1);
            pText->viewport()->setAutoFillBackground(false);
            pText->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
            return pText;
        }
        auto* pEdit = NewControl<QLineEdit>(control, this);
        pEdit->setFrame(control.HasStyle("border"));
        pEdit->setReadOnly(control.HasStyle("readonly"));
        if (control.HasStyle("password"))
            pEdit->setEchoMode(QLineEdit::Password);
        pEdit->setTextMargins(0, 0, 0, 0);
        return pEdit;
    }
    if (kind == "listview" || kind == "listbox") {
        auto* pList = NewControl<CListWidget>(control, this);
        pList->setSelectionMode(QAbstractItemView::SingleSelection);
        pList->setFrameShape(QFrame::StyledPanel);
        pList->setFrameShadow(QFrame::Sunken);
        if (kind == "listview") {
            // List mode: small icons with their labels, in columns that wrap sideways.
            pList->setViewMode(QListView::ListMode);
            pList->setFlow(QListView::TopToBottom);
            pList->setWrapping(true);
            pList->setResizeMode(QListView::Adjust);
            pList->setSortingEnabled(control.HasStyle("sortascending"));
            pList->setIconSize(QSize(16, 16));
            pList->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        } else {
            pList->setSortingEnabled(false);
            pList->setVerticalScrollBarPolicy(control.HasStyle("vscroll") ? Qt::ScrollBarAsNeeded
                                                                          : Qt::ScrollBarAlwaysOff);
            pList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        }
        return pList;
    }
    if (kind == "groupbox") {
        auto* pGroup = NewControl<QGroupBox>(control, this);
        pGroup->setTitle(strText);
        return pGroup;
    }
    auto* pLabel = NewControl<QLabel>(control, this);
    pLabel->setTextFormat(Qt::PlainText);
    pLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (kind == "icon") {
        if (HICON hIcon = LoadIcon(std::stoi(control.strText)); hIcon != nullptr)
            pLabel->setPixmap(hIcon->pixmap(32, 32));
    } else {
        pLabel->setText(strText);
    }
    return pLabel;
}

void CDialogWindow::ConnectNotifications(const CControlTemplate& control, QWidget* pWidget) {
    const int nId = control.nId;
    if (auto* pButton = qobject_cast<QAbstractButton*>(pWidget)) {
        connect(pButton, &QAbstractButton::clicked, this,
                [this, nId] { m_owner.Dispatch(EMessage::Clicked, nId); });
    } else if (auto* pEdit = qobject_cast<QLineEdit*>(pWidget)) {
        connect(pEdit, &QLineEdit::textChanged, this,
                [this, nId] { m_owner.Dispatch(EMessage::EditChange, nId); });
    } else if (auto* pList = qobject_cast<QListWidget*>(pWidget);
               pList != nullptr && control.HasStyle("notify")) {
        connect(pList, &QListWidget::itemDoubleClicked, this,
                [this, nId] { m_owner.Dispatch(EMessage::ListDblClk, nId); });
    }
}

void CDialogWindow::SetBuddies() {
    // A control without text of its own is named, for screen readers, by the label before it.
    // A label without text is not: it shows a value (the watched directory) and reads as that.
    for (std::size_t i = 1; i < m_ordered.size(); ++i) {
        const CControlTemplate& control = m_template.controls[i];
        const CControlTemplate& before = m_template.controls[i - 1];
        if (control.strText.empty() && control.strKind != "label" && before.strKind == "label" &&
            !before.strText.empty())
            m_ordered[i]->setAccessibleName(
                QString::fromStdString(before.strText).remove('&').trimmed());
    }
    // A label's access key moves the focus to the next control that Tab reaches after it.
    for (std::size_t i = 0; i < m_ordered.size(); ++i) {
        auto* pLabel = qobject_cast<QLabel*>(m_ordered[i]);
        if (pLabel == nullptr || !pLabel->text().contains('&') ||
            m_template.controls[i].HasStyle("noprefix"))
            continue;
        for (std::size_t j = i + 1; j < m_ordered.size(); ++j) {
            if (TakesTab(m_template.controls[j])) {
                pLabel->setBuddy(m_ordered[j]);
                break;
            }
        }
    }
}

QWidget* CDialogWindow::Control(int nId) const {
    const auto it = m_controls.find(nId);
    return it == m_controls.end() ? nullptr : it->second;
}

QWidget* CDialogWindow::FirstTabStop() const {
    for (std::size_t i = 0; i < m_ordered.size(); ++i) {
        if (TakesTab(m_template.controls[i]) && m_ordered[i]->isEnabled())
            return m_ordered[i];
    }
    return nullptr;
}

void CDialogWindow::ClickDefaultButton() {
    for (std::size_t i = 0; i < m_ordered.size(); ++i) {
        if (m_template.controls[i].strKind == "defbutton") {
            // A greyed-out default button makes Enter do nothing at all.
            if (m_ordered[i]->isEnabled())
                static_cast<QPushButton*>(m_ordered[i])->click();
            return;
        }
    }
    m_owner.HandleOK();
}

void CDialogWindow::keyPressEvent(QKeyEvent* pEvent) {
    const int nKey = pEvent->key();
    const bool bPlain = (pEvent->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((nKey == Qt::Key_Return || nKey == Qt::Key_Enter) && bPlain) {
        auto* pButton = qobject_cast<QPushButton*>(focusWidget());
        if (pButton != nullptr && !pButton->isCheckable() && pButton->isEnabled())
            pButton->click();
        else
            ClickDefaultButton();
        return;
    }
    if (nKey == Qt::Key_Escape && bPlain) {
        m_owner.HandleCancel();
        return;
    }
    // QDialog's own handling would reject on Esc and press a default button of its choosing,
    // both past the owner's handlers; the other keys are QWidget's.
    QWidget::keyPressEvent(pEvent); // NOLINT(bugprone-parent-virtual-call)
}

void CDialogWindow::closeEvent(QCloseEvent* pEvent) {
    // The close box asks; the dialog decides through its Cancel handling.
    pEvent->ignore();
    m_owner.HandleSysCommand(SC_CLOSE);
}

void CDialogWindow::reject() {
    m_owner.HandleCancel();
}
void CDialogWindow::accept() {
    m_owner.HandleOK();
}

void CDialogWindow::timerEvent(QTimerEvent* pEvent) {
    if (!CTimerHold::IsHeld())
        m_owner.HandleQtTimer(pEvent->timerId());
}

void CDialogWindow::showEvent(QShowEvent* pEvent) {
    // Sent before the window is mapped, so the states go out with the map request.
    if (m_template.HasStyle("toolwindow"))
        SetSkipTaskbarState(this);
    QDialog::showEvent(pEvent);
}

void CDialogWindow::changeEvent(QEvent* pEvent) {
    QDialog::changeEvent(pEvent);
    if (pEvent->type() != QEvent::WindowStateChange)
        return;
    if (isMinimized() && !m_template.HasStyle("minimizebox")) {
        if (ComesBackFromIconic())
            StartRestore();
        return;
    }
    unsigned nKind = SIZE_RESTORED;
    if (isMinimized())
        nKind = SIZE_MINIMIZED;
    else if (isMaximized())
        nKind = SIZE_MAXIMIZED;
    const std::intptr_t lParam = (height() << 16) | (width() & 0xFFFF);
    m_owner.Dispatch(EMessage::Size, 0, nKind, lParam);
}

bool CDialogWindow::nativeEvent(const QByteArray& eventType, void* pMessage, qintptr* pResult) {
    // Qt reports the minimised state only when it has read both WM_STATE and
    // _NET_WM_STATE_HIDDEN; the window manager's WM_STATE change is the first sign, and is seen
    // even when Qt's state stays behind.
    if (eventType == "xcb_generic_event_t" && ComesBackFromIconic() &&
        IsWindowManagerStateEvent(this, pMessage) && IsIconicOnWindowSystem(this))
        StartRestore();
    return QDialog::nativeEvent(eventType, pMessage, pResult);
}

bool CDialogWindow::ComesBackFromIconic() const {
    // Some window managers (openbox) give every window a minimise button whatever the window
    // asks for; a window without one in its template comes straight back. A tool window (the
    // log popup) is shown again by its owner's own timer instead.
    return !m_template.HasStyle("minimizebox") && !m_template.HasStyle("toolwindow");
}

void CDialogWindow::StartRestore() {
    m_nRestoreTicks = kRestoreTicks;
    if (!m_restoreTimer.isActive()) {
        m_restoreTimer.start();
        QTimer::singleShot(0, this, &CDialogWindow::OnRestoreTick);
    }
}

void CDialogWindow::OnRestoreTick() {
    // One that went along with its minimised or hidden owner stays with it: bringing it back
    // would bring the owner back too, out of the tray.
    const QWidget* pOwner = parentWidget() != nullptr ? parentWidget()->window() : nullptr;
    const bool bOwnerAway = pOwner != nullptr && (pOwner->isMinimized() || !pOwner->isVisible());
    if (!isVisible() || bOwnerAway || --m_nRestoreTicks < 0) {
        m_restoreTimer.stop();
        return;
    }
    // Qt's state and the window manager's are each brought back. Qt maps the window only while
    // it counts it as minimised, and its count can lag behind the window manager's or miss it,
    // so the window itself is mapped again until WM_STATE no longer says Iconic.
    if (isMinimized())
        showNormal();
    if (IsIconicOnWindowSystem(this)) {
        RequestNormalState(this);
        return;
    }
    if (IsShownByWindowSystem(this))
        m_restoreTimer.stop();
}

void CDialogWindow::paintEvent(QPaintEvent* pEvent) {
    QDialog::paintEvent(pEvent);
    if (!m_template.HasStyle("dlgframe"))
        return;
    // A frameless window draws its own raised double border.
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.lineWidth = 2;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Raised;
    option.frameShape = QFrame::WinPanel;
    style()->drawPrimitive(QStyle::PE_Frame, &option, &painter, this);
}

void CDialogWindow::contextMenuEvent(QContextMenuEvent* pEvent) {
    if (m_onContextMenu)
        m_onContextMenu(pEvent->globalPos());
}

} // namespace platform
