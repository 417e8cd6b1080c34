// Thin handles on Qt widgets, named after the operations the dialogs use.
#include "platform/Controls.h"

#include "platform/WindowX11.h"

#include <QAbstractButton>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QWidget>

#include <map>
#include <vector>

namespace platform {
namespace {

// Set once the window system has been seen showing the window since it was last shown.
constexpr const char* kSeenOnScreen = "fernoSeenOnScreen";

} // namespace

HICON LoadIcon(int nIconId) {
    // Loaded once per number: every caller shares the same handle, kept for the whole run.
    static std::map<int, std::unique_ptr<QIcon>> icons;
    std::unique_ptr<QIcon>& pIcon = icons[nIconId];
    if (!pIcon) {
        pIcon = std::make_unique<QIcon>();
        for (const int nSize : {16, 32, 48, 128}) {
            const QString strFile = QStringLiteral(":/res/icons/%1-%2.png").arg(nIconId).arg(nSize);
            if (QFile::exists(strFile))
                pIcon->addFile(strFile, QSize(nSize, nSize));
        }
    }
    return pIcon.get();
}

bool CWnd::EnableWindow(bool bEnable) {
    if (m_hWnd == nullptr)
        return false;
    const bool bWasDisabled = !m_hWnd->isEnabled();
    m_hWnd->setEnabled(bEnable);
    return bWasDisabled;
}

void CWnd::ShowWindow(int nCmdShow) {
    if (m_hWnd == nullptr)
        return;
    // A window manager places a window that is mapped again as if it were new; a hidden
    // top-level window keeps its place and comes back there.
    const char* pszPlace = "fernoPlaceWhileHidden";
    switch (nCmdShow) {
    case SW_HIDE:
        if (m_hWnd->isWindow() && m_hWnd->isVisible())
            m_hWnd->setProperty(pszPlace, m_hWnd->pos());
        m_hWnd->setProperty(kSeenOnScreen, false);
        m_hWnd->hide();
        break;
    case SW_RESTORE:
        m_hWnd->showNormal();
        break;
    case SW_SHOWNA:
        if (m_hWnd->isWindow() && m_hWnd->isVisible()) {
            ShowAgainIfUnmapped();
            break;
        }
        [[fallthrough]];
    default:
        if (m_hWnd->isWindow() && !m_hWnd->isVisible() && m_hWnd->property(pszPlace).isValid())
            m_hWnd->move(m_hWnd->property(pszPlace).toPoint());
        m_hWnd->show();
        break;
    }
}

void CWnd::ShowAgainIfUnmapped() {
    if (m_hWnd->isMinimized()) {
        m_hWnd->showNormal();
        return;
    }
    // Qt's minimised state can lag behind the window manager's WM_STATE or miss it: a window the
    // X state calls iconic is asked back from there, not withdrawn and mapped as a new one.
    if (IsIconicOnWindowSystem(m_hWnd)) {
        RequestNormalState(m_hWnd);
        return;
    }
    if (IsShownByWindowSystem(m_hWnd)) {
        m_hWnd->setProperty(kSeenOnScreen, true);
        return;
    }
    // A window manager maps a new window a little after the request; only a window that has
    // been on screen since it was last shown has been taken away.
    if (!m_hWnd->property(kSeenOnScreen).toBool())
        return;
    m_hWnd->setProperty(kSeenOnScreen, false);
    const QPoint ptPlace = m_hWnd->pos();
    m_hWnd->hide();
    m_hWnd->move(ptPlace);
    m_hWnd->show();
}

bool CWnd::IsWindowVisible() const {
    return m_hWnd != nullptr && m_hWnd->isVisible();
}

std::string CWnd::GetWindowText() const {
    if (auto* pEdit = qobject_cast<QLineEdit*>(m_hWnd))
        return pEdit->text().toStdString();
    if (auto* pText = qobject_cast<QPlainTextEdit*>(m_hWnd))
        return pText->toPlainText().toStdString();
    if (auto* pLabel = qobject_cast<QLabel*>(m_hWnd))
        return pLabel->text().toStdString();
    if (auto* pButton = qobject_cast<QAbstractButton*>(m_hWnd))
        return pButton->text().toStdString();
    return m_hWnd != nullptr ? m_hWnd->windowTitle().toStdString() : std::string();
}

void CWnd::SetWindowText(const std::string& strText) {
    const QString text = QString::fromStdString(strText);
    if (auto* pEdit = qobject_cast<QLineEdit*>(m_hWnd)) {
        if (pEdit->text() != text)
            pEdit->setText(text);
    } else if (auto* pPlain = qobject_cast<QPlainTextEdit*>(m_hWnd)) {
        // The text keeps CRLF line ends; Qt would make two line breaks of each.
        QString plain = text;
        plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).remove('\r');
        if (pPlain->toPlainText() != plain)
            pPlain->setPlainText(plain);
    } else if (auto* pLabel = qobject_cast<QLabel*>(m_hWnd)) {
        pLabel->setText(text);
    } else if (auto* pButton = qobject_cast<QAbstractButton*>(m_hWnd)) {
        pButton->setText(text);
    } else if (m_hWnd != nullptr) {
        m_hWnd->setWindowTitle(text);
    }
}

int CButton::GetCheck() const {
    auto* pButton = qobject_cast<QAbstractButton*>(m_hWnd);
    return pButton != nullptr && pButton->isChecked() ? 1 : 0;
}

void CButton::SetCheck(int nCheck) {
    if (auto* pButton = qobject_cast<QAbstractButton*>(m_hWnd))
        pButton->setChecked(nCheck != 0);
}

struct CImageList::CImages {
    int nSize = 16;
    std::vector<QIcon> icons;
};

CImageList::CImageList() = default;
CImageList::~CImageList() = default;

bool CImageList::Create(int cx, int /*cy*/, unsigned /*nFlags*/, int nInitial, int /*nGrow*/) {
    m_pImages = std::make_unique<CImages>();
    m_pImages->nSize = cx;
    m_pImages->icons.reserve(static_cast<std::size_t>(nInitial));
    return true;
}

int CImageList::ReplaceIcon(int nImage, HICON hIcon) {
    if (!m_pImages || hIcon == nullptr)
        return -1;
    if (nImage < 0) {
        m_pImages->icons.push_back(*hIcon);
        return static_cast<int>(m_pImages->icons.size()) - 1;
    }
    if (static_cast<std::size_t>(nImage) >= m_pImages->icons.size())
        return -1;
    m_pImages->icons[static_cast<std::size_t>(nImage)] = *hIcon;
    return nImage;
}

int CImageList::GetImageCount() const {
    return m_pImages ? static_cast<int>(m_pImages->icons.size()) : 0;
}

const QIcon* CImageList::GetIcon(int nImage) const {
    if (nImage < 0 || nImage >= GetImageCount())
        return nullptr;
    return &m_pImages->icons[static_cast<std::size_t>(nImage)];
}

int CImageList::GetIconSize() const {
    return m_pImages ? m_pImages->nSize : 16;
}

bool CListCtrl::DeleteAllItems() {
    auto* pList = qobject_cast<QListWidget*>(m_hWnd);
    if (pList == nullptr)
        return false;
    pList->clear();
    return true;
}

void CListCtrl::SetImageList(CImageList* pImageList) {
    m_pImageList = pImageList;
    if (auto* pList = qobject_cast<QListWidget*>(m_hWnd); pList != nullptr && pImageList != nullptr)
        pList->setIconSize(QSize(pImageList->GetIconSize(), pImageList->GetIconSize()));
}

int CListCtrl::InsertItem(int nItem, const std::string& strText, int nImage) {
    auto* pList = qobject_cast<QListWidget*>(m_hWnd);
    if (pList == nullptr)
        return -1;
    auto* pItem = new QListWidgetItem(QString::fromStdString(strText));
    if (const QIcon* pIcon = m_pImageList ? m_pImageList->GetIcon(nImage) : nullptr)
        pItem->setIcon(*pIcon);
    // A sorted list puts the item in its place itself: the row returned is where it went.
    pList->insertItem(nItem, pItem);
    return pList->row(pItem);
}

void CListBox::ResetContent() {
    if (auto* pList = qobject_cast<QListWidget*>(m_hWnd))
        pList->clear();
}

int CListBox::AddString(const std::string& strText) {
    auto* pList = qobject_cast<QListWidget*>(m_hWnd);
    if (pList == nullptr)
        return LB_ERR;
    pList->addItem(QString::fromStdString(strText));
    return pList->count() - 1;
}

int CListBox::GetCurSel() const {
    auto* pList = qobject_cast<QListWidget*>(m_hWnd);
    if (pList == nullptr)
        return LB_ERR;
    const QList<QListWidgetItem*> selected = pList->selectedItems();
    return selected.isEmpty() ? LB_ERR : pList->row(selected.first());
}

} // namespace platform
